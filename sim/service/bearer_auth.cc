/*
 * Turns the Authorization header into a caller step by step, refusing with Unauthenticated at the
 * first that fails.
 */
#include "sim/service/bearer_auth.h"

#include "core/strings_fold.h"

namespace kelvo::sim {
namespace {

std::string bearerToken(const HttpRequest& req) {
  std::string h = req.header("authorization");
  // The 7 characters are "bearer " with its space, in any letter case; "Bearer   abc" gives "abc",
  // and spaces alone give an empty token.
  if (h.size() < 7 || !asciiEqualFold(std::string_view(h).substr(0, 7), "bearer ")) return {};
  size_t start = h.find_first_not_of(' ', 7);
  return start == std::string::npos ? std::string{} : h.substr(start);
}

}  // namespace

Result<BearerCaller> authenticateBearer(const HttpRequest& req, const TokenStore& tokens, const UserDirectory& users) {
  std::string token = bearerToken(req);
  if (token.empty()) return fail(Error::connect(Code::Unauthenticated, "missing bearer token"));
  auto info = tokens.authenticate(token);
  if (!info) return fail(Error::connect(Code::Unauthenticated, "invalid or expired access token"));
  const User* u = users.byId(info->user_id);
  if (!u || !u->active) return fail(Error::connect(Code::Unauthenticated, "the account is not active"));
  // The caller holds the directory's pointer, not a copy, so the account must stay in place while
  // it is used.
  return BearerCaller{u, std::move(info->scopes)};
}

}  // namespace kelvo::sim
