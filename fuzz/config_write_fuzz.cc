// The configuration writer's round trip: names, a base URL and tokens as a
// command would save them (the input cut at NUL bytes), saved through the
// public functions and loaded back. Refused before saving is fine; saved
// and loaded back different is a crash, since the next command would then
// use another name, server or token than the one given.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/savable.h"
#include "fuzz_input.h"

using namespace kelvo;
using namespace kelvo::config;

namespace {

constexpr std::string_view kFolderPrefix = "kelvo-config-write-fuzz-";

// Removes what earlier runs left when they were killed (libFuzzer ends on a
// crash, a timeout or a signal without running exit handlers): our folders
// whose process is gone. The folder's name carries the process id.
void removeLeftovers(const std::filesystem::path& tmp) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    char* after = nullptr;
    const long pid = std::strtol(name.c_str() + kFolderPrefix.size(), &after, 10);
    struct stat st {};
    if (pid <= 0 || *after != '-' || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

std::string folder;

void removeFolder() {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// One file for the whole run, in a folder of its own under TMPDIR, removed
// when the run ends (scripts/fuzz points TMPDIR at a tmpfs, where the
// save's fsync costs nothing).
const std::string& configPath() {
  static const std::string path = [] {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    removeLeftovers(tmp);
    std::string dir = (tmp / (std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    folder = dir;
    std::atexit(removeFolder);
    return dir + "/config.yaml";
  }();
  return path;
}

[[noreturn]] void changed(const char* what, const std::string& given, const std::string& loaded) {
  std::fprintf(stderr, "%s changed on the way through the file: %zu bytes given, %zu loaded\n", what, given.size(),
               loaded.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::splitFields(fuzz::asText(data, size), 5);
  const std::string name = f[0];
  const std::string baseURL = f.size() > 1 ? f[1] : "";
  const std::string access = f.size() > 2 ? f[2] : "";
  const std::string refresh = f.size() > 3 ? f[3] : "";
  const std::string current = f.size() > 4 ? f[4] : "";
  if (!checkSavableContext(name, baseURL, access, refresh)) return 0;
  if (name.empty() || baseURL.empty()) return 0;  // these take a derived value
  // A second context, current or not, so that lists of several entries and
  // the current context's own quoting are written too.
  const bool second = !current.empty() && checkSavableName(current).has_value();

  Config cfg;
  cfg.customPath = configPath();
  cfg.SetContext(name, baseURL, access, refresh, Time(), true);
  if (second) cfg.SetContext(current, baseURL, "", "", Time(), true);
  if (auto saved = cfg.Save(); !saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().text().c_str());
    std::abort();
  }
  auto loaded = LoadConfig(configPath());
  if (!loaded) {
    std::fprintf(stderr, "the saved file does not load: %s\n", loaded.error().text().c_str());
    std::abort();
  }
  const Config& back = *loaded;
  const std::size_t contexts = second && current != name ? 2 : 1;
  if (back.Contexts.size() != contexts || back.Clusters.size() != contexts || back.Users.size() != contexts) {
    std::fprintf(stderr, "entries lost or added on the way through the file\n");
    std::abort();
  }
  if (back.CurrentContext != cfg.CurrentContext) changed("current-context", cfg.CurrentContext, back.CurrentContext);
  for (std::size_t i = 0; i < contexts; ++i) {
    if (back.Contexts[i].Name != cfg.Contexts[i].Name) changed("context name", cfg.Contexts[i].Name, back.Contexts[i].Name);
    if (back.Contexts[i].context.Cluster != cfg.Contexts[i].context.Cluster)
      changed("context's cluster", cfg.Contexts[i].context.Cluster, back.Contexts[i].context.Cluster);
    if (back.Contexts[i].context.User != cfg.Contexts[i].context.User)
      changed("context's user", cfg.Contexts[i].context.User, back.Contexts[i].context.User);
    if (back.Clusters[i].Name != cfg.Clusters[i].Name) changed("cluster name", cfg.Clusters[i].Name, back.Clusters[i].Name);
    if (back.Clusters[i].cluster.Server != cfg.Clusters[i].cluster.Server)
      changed("server", cfg.Clusters[i].cluster.Server, back.Clusters[i].cluster.Server);
    if (back.Users[i].Name != cfg.Users[i].Name) changed("user name", cfg.Users[i].Name, back.Users[i].Name);
    if (back.Users[i].user.Token != cfg.Users[i].user.Token)
      changed("access token", cfg.Users[i].user.Token, back.Users[i].user.Token);
    if (back.Users[i].user.RefreshToken != cfg.Users[i].user.RefreshToken)
      changed("refresh token", cfg.Users[i].user.RefreshToken, back.Users[i].user.RefreshToken);
  }
  return 0;
}
