#include <cerrno>

#include "config/config.h"
#include "config/decode.h"
#include "config/files.h"

namespace kelvo::config {
namespace {

// Far beyond any real configuration, yet a bound on what a command holds.
constexpr std::size_t kMaxConfigSize = 16 << 20;

}  // namespace

Result<Config> LoadConfig(const std::string& pathArg) {
  std::string path = pathArg.empty() ? DefaultConfigPath() : pathArg;
  Config cfg;
  cfg.customPath = path;
  auto text = readRegularFile(path, kMaxConfigSize);
  if (!text) {
    // No file yet: every command works on an empty configuration until a
    // login writes one.
    if (text.error().sysErrno() == ENOENT) return cfg;
    return fail(text.error());
  }
  TRY_VOID(decodeConfig(*text, cfg, path));
  cfg.customPath = path;
  return cfg;
}

}  // namespace kelvo::config
