#pragma once
// What built this binary, read from the compiler's own predefined macros, so
// the version report describes the actual build rather than a configured
// guess.

#include <string>

namespace kelvo::version {

// The compiler driver and its version, e.g. "g++ 12.2.0".
std::string toolchainVersion();
// The short compiler name, e.g. "gcc".
std::string compilerName();
// The target as "<os>/<arch>" with the names Go uses, e.g. "linux/amd64".
std::string platform();

}  // namespace kelvo::version
