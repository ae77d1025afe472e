#include "cmd/auth_login.h"

#include <istream>
#include <utility>

#include <fmt/format.h>

#include "client/runtime.h"
#include "client/whoami.h"
#include "cmd/runtime_factory.h"
#include "config/config.h"
#include "config/savable.h"
#include "core/quote.h"
#include "core/read_input.h"
#include "core/text.h"
#include "oauth/login.h"
#include "output/stream_write.h"

namespace kelvo::cmd {
namespace {

struct LoginFlags {
  bool noBrowser = false;
  bool manual = false;
  bool browser = false;
  std::string token;
};

// The server of the cluster the named context refers to, as stored; empty
// when there is no such context or cluster.
std::string storedServer(const config::Config& cfg, const std::string& name) {
  if (name.empty()) return {};
  for (const auto& ctx : cfg.Contexts) {
    if (ctx.Name != name) continue;
    for (const auto& cluster : cfg.Clusters)
      if (cluster.Name == ctx.context.Cluster) return cluster.cluster.Server;
    return {};
  }
  return {};
}

// `--token -` takes the token from the first line of standard input, so that
// it never shows in the process list or the shell history.
// A read that fails ends the login: nothing is saved or sent.
Result<std::string> readTokenFromInput(std::istream& in) {
  TRY(std::string line, readInputLine(in, config::kMaxTokenBytes));
  std::string token = trimSpace(line);
  if (token.empty()) return fail("no access token on standard input");
  return token;
}

// The first way that applies: a given token, a pasted code, the browser
// callback, or (the default) device authorization.
Result<oauth::OAuthToken> signIn(cli::Invocation& inv, const LoginFlags& f, const std::string& baseURL) {
  if (!f.token.empty()) {
    oauth::OAuthToken token;
    if (f.token == "-") {
      TRY(token.AccessToken, readTokenFromInput(inv.in));
    } else {
      token.AccessToken = f.token;
    }
    return token;
  }
  if (f.manual) return oauth::LoginWithPastedCode(inv.ctx, baseURL, inv.in, inv.out, f.noBrowser);
  if (f.browser) return oauth::LoginWithBrowser(inv.ctx, baseURL, inv.out, f.noBrowser);
  output::ProgressLine progress(inv.err, inv.errTerminal);
  return oauth::LoginWithDevice(inv.ctx, baseURL, inv.out, f.noBrowser, &progress);
}

}  // namespace

cli::Command newAuthLoginCmd(std::shared_ptr<GlobalOptions> opts, protoPrinter print) {
  auto f = std::make_shared<LoginFlags>();
  cli::Command cmd{
      .use = "login",
      .short_ = "Log in by approving access in your browser",
      .args = cli::Args::any(),
      .run = [opts, f, print = std::move(print)](cli::Invocation& inv) -> Result<void> {
        TRY(config::Config loaded, config::LoadConfig(opts->config));
        auto cfg = std::make_shared<config::Config>(std::move(loaded));

        // KELVO_CONTEXT is not consulted: a login names its context plainly.
        std::string name = !opts->context.empty() ? opts->context : cfg->CurrentContext;
        std::string baseURL = storedServer(*cfg, name);
        if (!opts->baseURL.empty()) baseURL = config::ResolveBaseURL(opts->baseURL);
        if (baseURL.empty()) baseURL = config::ResolveBaseURL("");
        if (name.empty()) name = config::DefaultContextName(baseURL);

        // Refused before the sign-in, so that nobody signs in for nothing.
        TRY_VOID(config::checkSavableName(name));
        TRY_VOID(config::checkSavableBaseURL(baseURL));
        TRY(oauth::OAuthToken token, signIn(inv, *f, baseURL));
        // What cannot load back byte for byte, or be sent as it was given,
        // is refused before anything is written.
        TRY_VOID(config::checkSavableContext(name, baseURL, token.AccessToken, token.RefreshToken));

        // Saved before the check, so a failing check still leaves the tokens
        // to look at or retry with. The sign-in may have taken minutes, so the
        // context goes into the file as it is now, not as it was loaded.
        TRY(config::Config saved, config::update(inv.ctx, opts->config, [&](config::Config& now) -> Result<void> {
              now.SetContext(name, baseURL, token.AccessToken, token.RefreshToken, token.Expiry, true);
              return {};
            }));
        *cfg = std::move(saved);

        TRY(std::shared_ptr<client::Runtime> rt, newSignedInRuntime(baseURL, name, cfg));
        TRY(auto identity, client::WhoAmI(inv.ctx, *rt));
        return print(inv.out, identity);
      }};
  cmd.flags.boolVar(&f->noBrowser, "no-browser", false, "print the login URL without opening a browser");
  cmd.flags.boolVar(&f->manual, "manual", false, "manually enter authorization code or redirect URL");
  cmd.flags.boolVar(&f->browser, "browser", false, "use a local browser callback instead of device authorization");
  cmd.flags.stringVar(&f->token, "token", "", "authenticate directly with an access token");
  return cmd;
}

cli::Command newAuthLogoutCmd(std::shared_ptr<GlobalOptions> opts) {
  return {.use = "logout",
          .short_ = "Remove saved credentials for the current or specified context",
          .args = cli::Args::any(),
          .run = [opts](cli::Invocation& inv) -> Result<void> {
            std::string name;
            TRY_VOID(config::update(inv.ctx, opts->config, [&](config::Config& cfg) -> Result<void> {
              name = !opts->context.empty() ? opts->context : cfg.CurrentContext;
              if (name.empty()) return fail("no active context");
              // Only forgotten here: the server is not asked to revoke
              // anything, and a context that is not there is already logged
              // out.
              (void)cfg.RemoveContext(name);
              return {};
            }));
            return output::writeOutput(inv.out, fmt::format("Logged out from context {}.\n\n", goQuote(name)));
          }};
}

}  // namespace kelvo::cmd
