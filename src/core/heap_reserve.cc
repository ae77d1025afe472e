#include "core/heap_reserve.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KELVO_OTHER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELVO_OTHER_ALLOCATOR 1
#endif

namespace kelvo {
namespace {

[[maybe_unused]] constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void reserveHeap(std::size_t bytes) {
#if defined(__GLIBC__) && !defined(KELVO_OTHER_ALLOCATOR)
  constexpr std::size_t kProbe = std::size_t{1} << 20;
  if (bytes < 2 * kHugePage || bytes > (std::size_t{1} << 30)) return;
  // Blocks of the probe's size come from the heap, not from mappings of
  // their own; every growth of the heap from now on adds `bytes`, and a free
  // keeps that much at its top instead of giving it back.
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * kProbe)) == 0 ||
      mallopt(M_TOP_PAD, static_cast<int>(bytes)) == 0)
    return;
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (before == static_cast<std::uintptr_t>(-1)) return;
  // Probes until one no longer fits what the heap has free: it then grows
  // by the probe and the pad at once.
  std::array<void*, 64> probes{};
  std::size_t n = 0;
  while (n < probes.size() && reinterpret_cast<std::uintptr_t>(sbrk(0)) == before) probes[n++] = std::malloc(kProbe);
  for (std::size_t i = 0; i < n; ++i) std::free(probes[i]);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (after <= before) return;  // nothing grew: the probes fitted, or they were mapped
  const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = after & ~(kHugePage - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

void resizeInHugePages(std::string& s, std::size_t n) {
#if defined(__GLIBC__) && !defined(KELVO_OTHER_ALLOCATOR)
  // malloc puts 16 bytes of its own before the data and the string one
  // byte after it: room of this capacity is a mapping of whole huge pages.
  constexpr std::size_t kAround = 32;
  if (n >= 2 * kHugePage && s.capacity() < n) {
    // The new room is advised while empty, and what `s` held is copied in
    // after: copying first would have made its pages small ones.
    std::string room;
    room.reserve(((n + kAround + kHugePage - 1) & ~(kHugePage - 1)) - kAround);
    const auto data = reinterpret_cast<std::uintptr_t>(room.data());
    // The mapping begins with malloc's header, in the data's first 4 KiB
    // page or the one before: when that lies at a 2 MiB boundary, so does
    // the first huge page. Otherwise the huge pages begin at the next one.
    std::uintptr_t start = data & ~(kHugePage - 1);
    const bool headerPage = data - start < 4096;
    if (!headerPage) start += kHugePage;
    const std::uintptr_t end = (data + room.capacity() + kAround / 2) & ~(kHugePage - 1);
    if (end > start) {
      (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
      // malloc wrote its header before the advice, which made the first
      // 2 MiB small pages: they are made one huge page now, in one call.
      // (Linux 6.1 and later; an older kernel declines.)
      constexpr int kCollapse = 25;  // MADV_COLLAPSE
      if (headerPage) (void)madvise(reinterpret_cast<void*>(start), kHugePage, kCollapse);
    }
    room.append(s);
    s.swap(room);
  }
#endif
  s.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

}  // namespace kelvo
