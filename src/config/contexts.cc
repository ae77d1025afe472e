#include <algorithm>

#include "config/config.h"
#include "config/savable.h"
#include "core/quote.h"
#include "core/text.h"

namespace kelvo::config {
namespace {

// Lookups take the first entry of a name: names need not be unique.
template <typename T>
T* findNamed(std::vector<T>& items, const std::string& name) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& i) { return i.Name == name; });
  return it == items.end() ? nullptr : &*it;
}

template <typename T>
bool eraseNamed(std::vector<T>& items, const std::string& name) {
  return std::erase_if(items, [&](const T& i) { return i.Name == name; }) > 0;
}

// Stores tokens in an existing user entry; empty values keep what is saved.
void mergeTokens(User& u, const std::string& refreshToken, const Time& expiry) {
  if (!refreshToken.empty()) u.RefreshToken = refreshToken;
  if (!expiry.isZero()) u.Expiry = expiry;
}

// Removes the user information ("user:password@") of the URL's authority:
// names are printed and typed, and a password must never become one.
void dropUserInfo(std::string& url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = std::string_view(url).substr(start, end == std::string::npos ? end : end - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) url.erase(start, at + 1);
}

}  // namespace

std::string DefaultContextName(const std::string& baseURL) {
  std::string name = trimSpace(baseURL);
  dropUserInfo(name);
  if (name.starts_with("https://")) name.erase(0, 8);
  if (name.starts_with("http://")) name.erase(0, 7);
  if (name.ends_with('/')) name.pop_back();
  return name.empty() ? "default" : name;
}

void Config::SetContext(const std::string& nameArg, const std::string& baseURLArg, const std::string& accessToken,
                        const std::string& refreshToken, const Time& expiry, bool makeCurrent) {
  std::string baseURL = ResolveBaseURL(baseURLArg);
  std::string name = nameArg.empty() ? DefaultContextName(baseURL) : nameArg;

  if (auto* c = findNamed(Clusters, name)) {
    c->cluster.Server = baseURL;
  } else {
    Clusters.push_back({name, {baseURL}});
  }

  if (auto* u = findNamed(Users, name)) {
    if (!accessToken.empty()) u->user.Token = accessToken;
    mergeTokens(u->user, refreshToken, expiry);
  } else {
    Users.push_back({name, {accessToken, refreshToken, expiry}});
  }

  if (auto* c = findNamed(Contexts, name)) {
    c->context = {name, name};
  } else {
    Contexts.push_back({name, {name, name}});
  }

  if (makeCurrent || CurrentContext.empty()) CurrentContext = name;
}

Result<void> Config::UseContext(const std::string& name) {
  if (!findNamed(Contexts, name)) return failf("context {} not found", goQuote(name));
  CurrentContext = name;
  return {};
}

Result<void> Config::RemoveContext(const std::string& name) {
  if (!eraseNamed(Contexts, name)) return failf("context {} not found", goQuote(name));
  eraseNamed(Clusters, name);
  eraseNamed(Users, name);
  if (CurrentContext == name) CurrentContext = Contexts.empty() ? "" : Contexts.front().Name;
  return {};
}

Result<void> Config::UpdateTokens(const std::string& contextName, const std::string& accessToken,
                                  const std::string& refreshToken, const Time& expiry) {
  std::string userName = contextName;
  if (auto* c = findNamed(Contexts, contextName); c && !c->context.User.empty()) userName = c->context.User;

  if (auto* u = findNamed(Users, userName)) {
    // A refresh always replaces the access token, even with an empty one.
    u->user.Token = accessToken;
    mergeTokens(u->user, refreshToken, expiry);
  } else {
    Users.push_back({userName, {accessToken, refreshToken, expiry}});
  }
  // Tokens the server handed out that would not load back as they are
  // serve this command alone.
  TRY_VOID(checkSavableToken("access token", accessToken));
  TRY_VOID(checkSavableToken("refresh token", refreshToken));
  return Save();
}

}  // namespace kelvo::config
