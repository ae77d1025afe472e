#pragma once
// The configuration file: named contexts that each bind a service base URL
// (a cluster entry) to saved OAuth tokens (a user entry), and the rules that
// pick the active context, base URL and tokens for a command.

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/context.h"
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
  // 0600; a symbolic link keeps pointing at the replaced file. Another
  // command may have saved since this one loaded, so a save belongs under
  // the file's lock on a configuration read under it: see update.
  Result<void> Save();

  // Returns the resolved context name and the resolved context.
  Result<std::pair<std::string, ResolvedContext>> ResolveContext(const std::string& name,
                                                                 const std::string& baseURL) const;
  void SetContext(const std::string& name, const std::string& baseURL, const std::string& accessToken,
                  const std::string& refreshToken, const Time& expiry, bool makeCurrent);
  Result<void> UseContext(const std::string& name);
  Result<void> RemoveContext(const std::string& name);
  // Stores new tokens for the context's user entry and saves the file (under
  // the lock, as Save).
  Result<void> UpdateTokens(const std::string& contextName, const std::string& accessToken,
                            const std::string& refreshToken, const Time& expiry);
};

// KELVO_CONFIG, else $XDG_CONFIG_HOME/kelvo/config.yaml, else
// ~/.config/kelvo/config.yaml, else config.yaml in the working directory.
std::string DefaultConfigPath();
// Loads the file; a missing file gives a fresh configuration, nothing created.
// Only a regular file of at most 16 MiB is read.
Result<Config> LoadConfig(const std::string& path);
// Changes the file at `path` (the default path when empty) as one step among
// commands that run at once: under the file's lock (config/lock.h) it loads
// the file afresh, applies `change` and saves the result, so each command
// adds only its own change to what the others saved. When `change` fails,
// nothing is written and its error is returned. Returns the configuration
// as saved.
Result<Config> update(const kelvo::Context& ctx, const std::string& path,
                      const std::function<Result<void>(Config&)>& change);
// The context name derived from a base URL ("api.kelvo.dev", "localhost:8470").
// A user name and password in the URL never become part of it.
std::string DefaultContextName(const std::string& baseURL);
// The effective base URL: the argument, KELVO_BASE_URL, KELVO_DEFAULT_BASE_URL,
// or the built-in endpoint; trailing "/" removed.
std::string ResolveBaseURL(const std::string& baseURL);

}  // namespace kelvo::config
