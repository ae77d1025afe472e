/*
 * Builds three descriptive strings by letting the preprocessor keep one branch of each
 * conditional, so the answers are fixed at compile time and describe the target, not the machine
 * the program later runs on. An unmatched compiler, system or processor gives "unknown" instead of
 * a failed build.
 */
#include "version/toolchain.h"

#include <fmt/format.h>

namespace kelvo::version {

std::string toolchainVersion() {
#if defined(__clang__)
  // Clang also defines __GNUC__, so its test has to come first; in the other order a clang build
  // would report itself as g++.
  return fmt::format("clang++ {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}

std::string compilerName() {
#if defined(__clang__)
  return "clang";
#elif defined(__GNUC__)
  return "gcc";
#else
  return "unknown";
#endif
}

std::string platform() {
#if defined(__linux__)
  constexpr const char* os = "linux";
#elif defined(__APPLE__)
  constexpr const char* os = "darwin";
#elif defined(__FreeBSD__)
  constexpr const char* os = "freebsd";
#elif defined(_WIN32)
  constexpr const char* os = "windows";
#else
  constexpr const char* os = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
  constexpr const char* arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr const char* arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr const char* arch = "386";
#elif defined(__arm__)
  constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // __riscv is defined for 32-bit targets too, hence the extra width test.
  constexpr const char* arch = "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  constexpr const char* arch = "ppc64le";
#elif defined(__s390x__)
  constexpr const char* arch = "s390x";
#else
  constexpr const char* arch = "unknown";
#endif
  return fmt::format("{}/{}", os, arch);
}

}  // namespace kelvo::version
