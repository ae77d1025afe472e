#pragma once
// Room in the heap ahead of a burst of small allocations (a large answer
// decoded into thousands of records, then printed). On the virtual machines
// the program runs on, the fault taken the first time each 4 KiB page is
// touched costs more than the work done on the page: a 10,000-record listing
// took 8,000 of them, half the command's CPU time. Growing the heap once and
// asking the kernel for 2 MiB pages over that range (where transparent huge
// pages are offered on request) turns those into a few dozen.

#include <cstddef>

namespace kelvo {

// Grows the heap by at least `bytes` now and advises huge pages over the new
// range. Best effort: does nothing under another allocator (the sanitizers'),
// when the heap cannot grow in place, or when the kernel declines.
void reserveHeap(std::size_t bytes);

}  // namespace kelvo
