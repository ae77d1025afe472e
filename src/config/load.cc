#include <cerrno>

#include "config/config.h"
#include "config/decode.h"
#include "config/files.h"

namespace kelvo::config {

Result<Config> LoadConfig(const std::string& pathArg) {
  std::string path = pathArg.empty() ? DefaultConfigPath() : pathArg;
  Config cfg;
  cfg.customPath = path;
  auto text = readWholeFile(path);
  if (!text) {
    // No file yet: every command works on an empty configuration until a
    // login writes one.
    if (text.error().sysErrno() == ENOENT) return cfg;
    return fail(text.error());
  }
  TRY_VOID(decodeConfig(*text, cfg));
  cfg.customPath = path;
  return cfg;
}

}  // namespace kelvo::config
