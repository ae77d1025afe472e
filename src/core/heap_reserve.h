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

// Advises 2 MiB pages over the whole 2 MiB pages inside [data, data + size),
// to be called before the range is first written: one large buffer filled
// once (an answer inflated from gzip) then takes a fault per 2 MiB instead
// of one per 4 KiB. Only the range's own pages are advised, so it suits a
// block of its own mapping (a large malloc). Best effort, as above; ranges
// under 4 MiB are left alone.
void adviseHugePages(void* data, std::size_t size);

}  // namespace kelvo
