/*
 * Decides which context name, server and tokens a command works with. A token in the environment
 * settles everything at once; otherwise a name is chosen by precedence and looked up, and the
 * context's cluster and user names lead to the stored server and credentials. Base URLs from an
 * argument, the environment or the built-in default go through one resolver, while a stored server
 * is taken as it is.
 */
#include <algorithm>

#include "config/config.h"
#include "core/build_info.h"
#include "core/env.h"
#include "core/quote.h"
#include "core/text.h"

namespace kelvo::config {

// Only the argument is trimmed of blanks, so one of blanks counts as not given; trailing slashes
// are dropped from whichever source wins.
std::string ResolveBaseURL(const std::string& baseURL) {
  std::string chosen = trimSpace(baseURL);
  if (chosen.empty()) chosen = getEnv("KELVO_BASE_URL");
  if (chosen.empty()) chosen = getEnv("KELVO_DEFAULT_BASE_URL");
  if (chosen.empty()) chosen = buildinfo::kDefaultBaseURL;
  while (chosen.ends_with('/')) chosen.pop_back();
  return chosen;
}

Result<std::pair<std::string, ResolvedContext>> Config::ResolveContext(const std::string& nameArg,
                                                                       const std::string& baseURL) const {
  // A token in the environment stands for a context of its own; the file is
  // not consulted at all.
  if (std::string token = trimSpace(getEnv("KELVO_TOKEN")); !token.empty()) {
    return std::pair{std::string("env"), ResolvedContext{.Name = "env",
                                                         .BaseURL = ResolveBaseURL(baseURL),
                                                         .AccessToken = token,
                                                         .RefreshToken = "",
                                                         .Expiry = Time()}};
  }

  // Each source counts only when those before it are empty: the argument, KELVO_CONTEXT, the
  // file's current context, the first one listed, and last a name made from the base URL.
  std::string name = trimSpace(nameArg);
  if (name.empty()) name = getEnv("KELVO_CONTEXT");
  if (name.empty()) name = CurrentContext;
  if (name.empty() && !Contexts.empty()) name = Contexts.front().Name;
  if (name.empty()) name = DefaultContextName(ResolveBaseURL(baseURL));

  auto ctx = std::find_if(Contexts.begin(), Contexts.end(), [&](const NamedContext& c) { return c.Name == name; });
  if (ctx == Contexts.end()) {
    // An unknown name is an error only without a base URL. With one, the result carries that
    // server and no tokens.
    if (baseURL.empty())
      return failf("context {} not found; run `kelvo auth login --context {}` first", goQuote(name), name);
    return std::pair{name, ResolvedContext{.Name = name, .BaseURL = ResolveBaseURL(baseURL)}};
  }

  ResolvedContext rc{.Name = name};
  // A cluster or user name that matches nothing is no error: the server then comes from the
  // resolver below, and the tokens are left unset.
  auto cluster = std::find_if(Clusters.begin(), Clusters.end(),
                              [&](const NamedCluster& c) { return c.Name == ctx->context.Cluster; });
  if (cluster != Clusters.end()) rc.BaseURL = cluster->cluster.Server;
  // A --base-url, even one of blanks only, replaces the stored server for
  // this command; a stored server wins over the environment.
  if (!baseURL.empty()) rc.BaseURL = ResolveBaseURL(baseURL);
  if (rc.BaseURL.empty()) rc.BaseURL = ResolveBaseURL("");

  auto user = std::find_if(Users.begin(), Users.end(), [&](const NamedUser& u) { return u.Name == ctx->context.User; });
  if (user != Users.end()) {
    rc.AccessToken = user->user.Token;
    rc.RefreshToken = user->user.RefreshToken;
    rc.Expiry = user->user.Expiry;
  }
  return std::pair{name, rc};
}

}  // namespace kelvo::config
