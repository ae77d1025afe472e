#include "cmd/version_cmd.h"

#include <chrono>

#include "config/config.h"
#include "version/remote_check.h"
#include "version/version_info.h"

namespace kelvo::cmd {
namespace {

// The check never delays the command by more than this.
constexpr auto kVersionCheckTimeout = std::chrono::seconds(3);

// Where to look for the release metadata: --base-url, else the base URL of
// the selected context, else the environment or the built-in endpoint. A
// configuration that cannot be read only loses the context's base URL: the
// version report must work even when nothing else does.
std::string checkBaseURL(const GlobalOptions& opts) {
  if (!opts.baseURL.empty()) return opts.baseURL;
  if (auto cfg = config::LoadConfig(opts.config)) {
    if (auto resolved = cfg->ResolveContext(opts.context, ""); resolved && !resolved->second.BaseURL.empty())
      return resolved->second.BaseURL;
  }
  return config::ResolveBaseURL("");
}

}  // namespace

cli::Command newVersionCmd(std::shared_ptr<GlobalOptions> opts) {
  auto shortOnly = std::make_shared<bool>(false);
  cli::Command cmd{
      .use = "version",
      .short_ = "Print the client version information and build metadata",
      .run = [opts, shortOnly](cli::Invocation& inv) -> Result<void> {
        auto info = version::BuildVersionInfo();
        // Best effort: any failure just leaves the check fields out.
        auto ctx = inv.ctx.withTimeout(kVersionCheckTimeout);
        if (auto remote = version::CheckRemoteVersion(ctx, checkBaseURL(*opts)); remote && !remote->version.empty()) {
          info.AvailableVersion = remote->version;
          info.DownloadURL = remote->downloadURL;
          info.IsLatestVersion = !version::IsOutdated(info.Version, remote->version);
        }
        TRY(auto text, info.Format(opts->output, *shortOnly));
        inv.out << text << '\n';
        return {};
      },
  };
  cmd.flags.boolVar(shortOnly.get(), "short", false, "print only the version number");
  return cmd;
}

}  // namespace kelvo::cmd
