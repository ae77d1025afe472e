#pragma once
// Bounds on what a program holds at its peak, checked and printed the same
// way by every suite that feeds kelvo something huge.

#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"

namespace kelvo::testing {

// `plainKiB`, or `sanitizedKiB` in a build under the address sanitizer,
// whose shadow memory and the freed blocks it holds back take more.
constexpr long memoryBoundKiB([[maybe_unused]] long plainKiB, [[maybe_unused]] long sanitizedKiB) {
#ifdef __SANITIZE_ADDRESS__
  return sanitizedKiB;
#else
  return plainKiB;
#endif
}

// Expects `r` to have held less than `boundKiB` at its peak, and prints the
// peak after `what` (with `more` behind it) for whoever reads the log.
inline void expectPeakMemoryBelow(const ProcResult& r, long boundKiB, const std::string& what,
                                  const std::string& more = "") {
  EXPECT_LT(r.peakRssKiB, boundKiB) << what;
  std::cout << what << ": peak resident memory " << r.peakRssKiB / 1024 << " MiB" << more << "\n";
}

}  // namespace kelvo::testing
