// kelvo-sim: the local platform. Prints its base URL and a ready line, serves
// until SIGTERM or SIGINT, then stops gracefully.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/app.h"
#include "sim/options.h"
#include "sim/server/http_server.h"

namespace {

kelvo::Result<kelvo::sim::ServerOptions> serverOptions(const kelvo::sim::SimOptions& o) {
  kelvo::sim::ServerOptions s;
  std::string host = o.listen;
  std::string port = "0";
  size_t colon = o.listen.rfind(':');
  if (colon == std::string::npos || (o.listen.find(']') != std::string::npos && colon < o.listen.find(']')))
    return kelvo::failf("invalid --listen {}: use HOST:PORT", o.listen);
  host = o.listen.substr(0, colon);
  port = o.listen.substr(colon + 1);
  if (host.empty()) host = "127.0.0.1";
  int p = -1;
  try {
    size_t used = 0;
    p = std::stoi(port, &used);
    if (used != port.size()) p = -1;
  } catch (...) {
    p = -1;
  }
  if (p < 0 || p > 65535) return kelvo::failf("invalid --listen {}: bad port", o.listen);
  s.host = host;
  s.port = static_cast<uint16_t>(p);
  s.tls_cert_file = o.tls_cert;
  s.tls_key_file = o.tls_key;
  s.body_limit = o.body_limit;
  s.stop_on_signals = true;
  return s;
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
  auto sopts = serverOptions(*opts);
  if (!sopts) {
    fmt::print(stderr, "kelvo-sim: {}\n", sopts.error().text());
    return 2;
  }
  auto sim = kelvo::sim::Simulator::create(*opts);
  if (!sim) {
    fmt::print(stderr, "kelvo-sim: {}\n", sim.error().text());
    return 1;
  }
  auto server = kelvo::sim::HttpServer::listen(
      *sopts, [&s = **sim](const kelvo::sim::HttpRequest& req) { return s.handle(req); },
      [&s = **sim](const kelvo::sim::HttpRequest& req) { return s.upgrade(req); });
  if (!server) {
    fmt::print(stderr, "kelvo-sim: {}\n", server.error().text());
    return 1;
  }
  fmt::print("kelvo-sim listening on {}\n", (*server)->baseUrl());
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
