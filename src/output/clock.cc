/*
 * Holds one process-wide clock override, empty at first; while it is empty, currentTime falls back
 * to the real clock.
 */
#include "output/clock.h"

#include <utility>

namespace kelvo::output {
namespace {

NowFunction& nowFunction() {
  static NowFunction now;
  return now;
}

}  // namespace

Time currentTime() {
  const NowFunction& now = nowFunction();
  return now ? now() : Time::now();
}

NowFunction setNowFunction(NowFunction now) { return std::exchange(nowFunction(), std::move(now)); }

}  // namespace kelvo::output
