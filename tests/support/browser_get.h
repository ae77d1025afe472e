#pragma once
// One GET to a URL on 127.0.0.1, as a browser sends it when it follows a
// redirect to the sign-in's loopback callback.

#include <string>

namespace kelvo::testing {

struct BrowserAnswer {
  int status = 0;  // 0 when nothing answered
  std::string location;
  std::string body;
};

// `url` is http://127.0.0.1:PORT/...; anything else gets an empty answer.
BrowserAnswer browserGet(const std::string& url);

}  // namespace kelvo::testing
