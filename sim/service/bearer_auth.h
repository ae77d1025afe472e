#pragma once
// Who is calling: the request's bearer token, looked up in the token store,
// and the account it belongs to, which must be active. The Connect services
// and the terminal both take their caller from here.

#include <string>
#include <vector>

#include "core/error.h"
#include "sim/model/users.h"
#include "sim/oauth/token_store.h"
#include "sim/server/http.h"

namespace kelvo::sim {

struct BearerCaller {
  const User* user = nullptr;
  std::vector<std::string> scopes;
};

// The active account behind the "Authorization: Bearer" header, or an
// unauthenticated error: "missing bearer token", "invalid or expired access
// token" or "the account is not active".
Result<BearerCaller> authenticateBearer(const HttpRequest& req, const TokenStore& tokens, const UserDirectory& users);

}  // namespace kelvo::sim
