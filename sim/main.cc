// kelvo-sim: the local platform. Prints its base URL and a ready line, serves
// until SIGTERM or SIGINT, then stops gracefully.

#include <cstdio>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/quote.h"
#include "sim/app.h"
#include "sim/listen_address.h"
#include "sim/options.h"
#include "sim/server/http_server.h"

namespace {

kelvo::sim::ServerOptions serverOptions(const kelvo::sim::SimOptions& o, const kelvo::sim::ListenAddress& at) {
  kelvo::sim::ServerOptions s;
  s.host = at.host;
  s.port = at.port;
  s.tls_cert_file = o.tls_cert;
  s.tls_key_file = o.tls_key;
  s.body_limit = o.body_limit;
  s.stop_on_signals = true;
  return s;
}

std::string userName() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  return "uid " + std::to_string(geteuid());
}

int run(int argc, char** argv) {
  auto opts = kelvo::sim::parseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    fmt::print(stderr, "kelvo-sim: {}\n", opts.error().text());
    return 2;
  }
  if (opts->help) {
    fmt::print("{}", kelvo::sim::simUsage());
    return 0;
  }
  auto at = kelvo::sim::parseListenAddress(opts->listen);
  if (!at) {
    fmt::print(stderr, "kelvo-sim: {}\n", at.error().text());
    return 2;
  }
  // Signing in needs no password here, so an address others can reach is
  // served only when the user says so in as many words.
  if (!at->loopback && !opts->allow_non_loopback) {
    fmt::print(stderr,
               "kelvo-sim: refusing --listen {}: not a loopback address, and anyone who reaches it can sign in "
               "without a password; add --allow-non-loopback to listen there anyway\n",
               kelvo::goQuote(opts->listen));
    return 2;
  }
  auto sim = kelvo::sim::Simulator::create(*opts);
  if (!sim) {
    fmt::print(stderr, "kelvo-sim: {}\n", sim.error().text());
    return 1;
  }
  auto server = kelvo::sim::HttpServer::listen(
      serverOptions(*opts, *at), [&s = **sim](const kelvo::sim::HttpRequest& req) { return s.handle(req); },
      [&s = **sim](const kelvo::sim::HttpRequest& req) { return s.upgrade(req); });
  if (!server) {
    fmt::print(stderr, "kelvo-sim: {}\n", server.error().text());
    return 1;
  }
  const std::string reach = (*server)->reach();
  if (!at->loopback)
    fmt::print(stderr,
               "kelvo-sim: warning: listening on {}{}: anyone who can reach it can sign in without a password and "
               "act as any user of this platform; its terminal runs commands as {} on this machine for "
               "connections from this machine, a proxy or tunnel here included\n",
               (*server)->baseUrl(), reach.empty() ? "" : " (" + reach + ")", kelvo::goQuote(userName()));
  // The first word after "listening on" is the base URL; scripts and the
  // test support read it from there.
  fmt::print("kelvo-sim listening on {}{}\n", (*server)->baseUrl(), reach.empty() ? "" : " (" + reach + ")");
  fmt::print("kelvo-sim ready\n");
  std::fflush(stdout);
  (*server)->run();
  auto saved = (*sim)->shutdown();
  if (!saved) {
    fmt::print(stderr, "kelvo-sim: {}\n", saved.error().text());
    return 1;
  }
  fmt::print("kelvo-sim stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
