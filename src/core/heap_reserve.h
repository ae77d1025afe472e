#pragma once
// Room in the heap ahead of a burst of small allocations (a large answer
// decoded into thousands of records, then printed). On the virtual machines
// the program runs on, the fault taken the first time each 4 KiB page is
// touched costs more than the work done on the page: a 10,000-record listing
// took 8,000 of them, half the command's CPU time. Growing the heap once and
// asking the kernel for 2 MiB pages over that range (where transparent huge
// pages are offered on request) turns those into a few dozen.

#include <cstddef>
#include <string>

namespace kelvo {

// Grows the heap by at least `bytes` now and advises huge pages over the new
// range. Best effort: does nothing under another allocator (the sanitizers'),
// when the heap cannot grow in place, or when the kernel declines.
void reserveHeap(std::size_t bytes);

// Sets `s` to `n` bytes that are left unwritten (whatever it held before
// is kept up to its old size), in room laid out for 2 MiB pages when `n` is
// 4 MiB or more: one large buffer filled once (an answer inflated from
// gzip) then takes a fault per 2 MiB instead of one per 4 KiB. The room is
// asked for in a whole number of 2 MiB pages, which malloc maps on its own
// and the kernel places on a 2 MiB boundary, and advised as huge pages
// before anything is written. Best effort, as above: elsewhere it is a plain
// resize without zeroing.
void resizeInHugePages(std::string& s, std::size_t n);
}  // namespace kelvo
