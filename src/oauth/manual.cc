#include <cerrno>
#include <chrono>
#include <iostream>

#include <poll.h>
#include <unistd.h>

#include "oauth/auth_url.h"
#include "oauth/extract_code.h"
#include "oauth/login.h"
#include "oauth/login_steps.h"
#include "output/stream_write.h"

namespace kelvo::oauth {
namespace {

// Nothing listens here: the browser fails to load the page, and the person
// copies the code, or the whole address, from its address bar.
constexpr const char* kManualRedirectURI = "http://127.0.0.1:38080/oauth2/callback";
constexpr auto kExchangeTimeout = std::chrono::seconds(60);

// One line up to and including its line end, as a line reader gives it.
// Standard input is read byte by byte under poll(), so that Ctrl-C at the
// prompt ends the login at once instead of waiting for Enter; nothing beyond
// the line is consumed.
Result<std::string> readLine(const Context& ctx, std::istream& in) {
  if (&in != &std::cin) {
    std::string line;
    if (!std::getline(in, line)) {
      if (in.bad()) return fail("read error on standard input");
      return fail("EOF");
    }
    if (in.eof()) return fail("EOF");  // the input ended without a line end
    return line + "\n";
  }
  std::string line;
  for (;;) {
    if (auto err = ctx.err()) return std::unexpected(*err);
    pollfd pfd{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) return std::unexpected(Error::fromErrno("read error on standard input", errno));
    if (ready <= 0) continue;
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(Error::fromErrno("read error on standard input", errno));
    }
    if (n == 0) return fail("EOF");
    line += c;
    if (c == '\n') return line;
  }
}

}  // namespace

Result<OAuthToken> LoginWithPastedCode(const Context& ctx, const std::string& baseURL, std::istream& in,
                                       std::ostream& out, bool noBrowser) {
  TRY(LoginSecrets secrets, newLoginSecrets());
  TRY_VOID(presentAuthURL(out, BuildAuthURL(baseURL, kManualRedirectURI, secrets.state, secrets.verifier), noBrowser));
  TRY_VOID(output::writeOutput(out, "\nEnter authorization code or full redirect URL: "));

  TRY(std::string line, readLine(ctx, in));
  std::string code = ExtractAuthCode(line);
  if (code.empty()) return fail("no authorization code provided");
  return ExchangeCode(ctx.withTimeout(kExchangeTimeout), baseURL, kManualRedirectURI, code, secrets.verifier);
}

}  // namespace kelvo::oauth
