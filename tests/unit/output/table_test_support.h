#pragma once
// Shared by the resource-table tests: messages written in protobuf text
// form, and a pinned clock so the firewall word does not depend on the day
// the tests run.

#include <string>
#include <string_view>
#include <utility>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "core/time.h"
#include "output/clock.h"

namespace kelvo::output::testing {

template <typename T>
T parseText(const std::string& text) {
  T msg;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg)) << text;
  return msg;
}

inline Time timeAt(std::string_view rfc3339) {
  auto t = Time::parseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Time());
}

// Pins currentTime() for the lifetime of the object.
class PinnedClock {
 public:
  explicit PinnedClock(std::string_view at) : previous_(setNowFunction([t = timeAt(at)] { return t; })) {}
  ~PinnedClock() { setNowFunction(std::move(previous_)); }
  PinnedClock(const PinnedClock&) = delete;
  PinnedClock& operator=(const PinnedClock&) = delete;

 private:
  NowFunction previous_;
};

}  // namespace kelvo::output::testing
