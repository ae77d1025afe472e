#pragma once
// The one HTTP request shape of the authorization server: a form posted to
// one of its endpoints. The token, code exchange and device calls share one
// HTTP client (kept-alive connections, proxies from the environment) whose
// only time limit is the caller's context.

#include <map>
#include <string>

#include "client/http.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::oauth {

// POSTs `fields` form-encoded (names in ascending order) with the matching
// Content-Type, and returns whatever response arrives, any status. A
// transport failure comes back unchanged, except that the end of `ctx` is
// reported as the failure of this request (`Post "<url>": context deadline
// exceeded`), as every other failure names it.
Result<client::Response> postForm(const Context& ctx, const std::string& url,
                                  const std::map<std::string, std::string>& fields);

}  // namespace kelvo::oauth
