#pragma once
// Client options for tests that talk to their own server: the environment's
// proxy variables are ignored, whatever the machine running the tests has set.

#include "client/http.h"

namespace kelvo::client::testing {

inline HttpClientOptions direct() {
  HttpClientOptions o;
  o.proxy = ProxyConfig();
  return o;
}

}  // namespace kelvo::client::testing
