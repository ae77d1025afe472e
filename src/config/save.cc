/*
 * Writes the configuration to its custom path, or else the default one, after making the directory
 * and filling in an empty version or kind.
 */
#include "config/config.h"
#include "config/encode.h"
#include "config/filepath.h"
#include "config/files.h"

namespace kelvo::config {

Result<void> Config::Save() {
  std::string target = customPath.empty() ? DefaultConfigPath() : customPath;
  TRY_VOID(makeDirs(dirName(target), 0755));
  if (APIVersion.empty()) APIVersion = "v1";
  if (Kind.empty()) Kind = "Config";
  return writeFileAtomic(target, encodeConfig(*this));
}

}  // namespace kelvo::config
