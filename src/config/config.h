#pragma once
// The configuration file: named contexts that each bind a service base URL
// (a cluster entry) to saved OAuth tokens (a user entry), and the rules that
// pick the active context, base URL and tokens for a command.

#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace kelvo::config {

struct Cluster {
  std::string Server;
};
struct NamedCluster {
  std::string Name;
  Cluster cluster;
};
struct Context {
  std::string Cluster;
  std::string User;
};
struct NamedContext {
  std::string Name;
  Context context;
};
struct User {
  std::string Token;
  std::string RefreshToken;
  Time Expiry;  // zero when unknown
};
struct NamedUser {
  std::string Name;
  User user;
};

// The active context as a command sees it.
struct ResolvedContext {
  std::string Name;
  std::string BaseURL;
  std::string AccessToken;
  std::string RefreshToken;
  Time Expiry;
};

struct Config {
  std::string APIVersion = "v1";
  std::string Kind = "Config";
  std::string CurrentContext;
  std::vector<NamedCluster> Clusters;
  std::vector<NamedContext> Contexts;
  std::vector<NamedUser> Users;
  std::string customPath;  // where it was loaded from; Save writes back there

  // Writes the whole file atomically (temporary file, fsync, rename), mode
  // 0600 for a new file; an existing file keeps its permission bits, and a
  // symbolic link keeps pointing at the replaced file.
  Result<void> Save();

  // Returns the resolved context name and the resolved context.
  Result<std::pair<std::string, ResolvedContext>> ResolveContext(const std::string& name,
                                                                 const std::string& baseURL) const;
  void SetContext(const std::string& name, const std::string& baseURL, const std::string& accessToken,
                  const std::string& refreshToken, const Time& expiry, bool makeCurrent);
  Result<void> UseContext(const std::string& name);
  Result<void> RemoveContext(const std::string& name);
  // Stores new tokens for the context's user entry and saves the file.
  Result<void> UpdateTokens(const std::string& contextName, const std::string& accessToken,
                            const std::string& refreshToken, const Time& expiry);
};

// KELVO_CONFIG, else $XDG_CONFIG_HOME/kelvo/config.yaml, else
// ~/.config/kelvo/config.yaml, else config.yaml in the working directory.
std::string DefaultConfigPath();
// Loads the file; a missing file gives a fresh configuration, nothing created.
Result<Config> LoadConfig(const std::string& path);
// The context name derived from a base URL ("api.kelvo.dev", "localhost:8470").
std::string DefaultContextName(const std::string& baseURL);
// The effective base URL: the argument, KELVO_BASE_URL, KELVO_DEFAULT_BASE_URL,
// or the built-in endpoint; trailing "/" removed.
std::string ResolveBaseURL(const std::string& baseURL);

}  // namespace kelvo::config
