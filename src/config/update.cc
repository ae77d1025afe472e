/*
 * Runs a load, change and save cycle under one lock, held until return; when the change fails,
 * Save is not reached.
 */
#include "config/config.h"
#include "config/lock.h"

namespace kelvo::config {

Result<Config> update(const kelvo::Context& ctx, const std::string& pathArg,
                      const std::function<Result<void>(Config&)>& change) {
  std::string path = pathArg.empty() ? DefaultConfigPath() : pathArg;
  TRY(ConfigLock lock, lockConfig(ctx, path));
  TRY(Config cfg, LoadConfig(path));
  TRY_VOID(change(cfg));
  TRY_VOID(cfg.Save());
  return cfg;
}

}  // namespace kelvo::config
