/*
 * Picks the configuration path from the environment: KELVO_CONFIG as it stands, then a path under
 * XDG_CONFIG_HOME, then one under the home directory, and a bare file name when none of these is
 * known.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "config/config.h"
#include "config/filepath.h"
#include "core/env.h"

namespace kelvo::config {
namespace {

// $HOME, or the password database entry when HOME is unset or empty.
std::string homeDir() {
  std::string home = getEnv("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no size to suggest; 16 KiB is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

}  // namespace

std::string DefaultConfigPath() {
  if (auto explicitPath = getEnv("KELVO_CONFIG"); !explicitPath.empty()) return explicitPath;
  if (auto xdg = getEnv("XDG_CONFIG_HOME"); !xdg.empty()) return joinPath(xdg, "kelvo", "config.yaml");
  if (auto home = homeDir(); !home.empty()) return joinPath(home, ".config", "kelvo", "config.yaml");
  return "config.yaml";
}

}  // namespace kelvo::config
