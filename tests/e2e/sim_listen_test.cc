// Where kelvo-sim listens: only on loopback unless told otherwise, with a
// warning when told, and the address printed is the one its socket is bound
// to. The servers bound to every interface run in a network of the test's
// own, so nothing outside can reach them even for a moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "support/live_process.h"
#include "support/loopback_network.h"
#include "support/process.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

std::string simBin() {
  const char* bin = std::getenv("KELVO_SIM_BIN");
  return bin ? bin : "";
}

// "ADDRESS:PORT" of every listening TCP socket `pid` holds, as the kernel
// has them ("0.0.0.0:8470", "[::]:8470").
std::set<std::string> listeningSockets(pid_t pid) {
  std::set<std::string> inodes;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> out;
  for (const bool v6 : {false, true}) {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + (v6 ? "tcp6" : "tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: listening
      const std::string hex = local.substr(0, local.find(':'));
      const int port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
      char text[INET6_ADDRSTRLEN] = {};
      if (v6) {
        in6_addr a{};
        for (int i = 0; i < 4; ++i) a.s6_addr32[i] = static_cast<uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
        inet_ntop(AF_INET6, &a, text, sizeof text);
        out.insert("[" + std::string(text) + "]:" + std::to_string(port));
      } else {
        in_addr a{static_cast<in_addr_t>(std::stoul(hex, nullptr, 16))};
        inet_ntop(AF_INET, &a, text, sizeof text);
        out.insert(std::string(text) + ":" + std::to_string(port));
      }
    }
  }
  return out;
}

TEST(SimListen, AnAddressOthersCanReachIsRefusedWithoutTheFlag) {
  TempDir dir;
  for (const char* listen : {"0.0.0.0:0", "[::]:8470", "192.0.2.10:8470", "[::ffff:10.0.0.1]:0"}) {
    SCOPED_TRACE(listen);
    auto r = runProcess({.argv = {simBin(), "--listen", listen, "--state", dir.str("state.json")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvo-sim: refusing --listen \"" + std::string(listen) +
                         "\": not a loopback address, and anyone who reaches it can sign in without a password; "
                         "add --allow-non-loopback to listen there anyway\n");
  }
  // Refused before it did anything else.
  EXPECT_FALSE(fs::exists(dir.path() / "state.json"));

  auto named = runProcess({.argv = {simBin(), "--listen", "example.com:8470"}});
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err, "kelvo-sim: invalid --listen \"example.com:8470\": the host must be an IP address or localhost\n");
}

TEST(SimListen, ThePrintedAddressIsTheSocketsAndEveryInterfaceIsSaidAndWarnedOf) {
  // A network of the test's own: every interface there is loopback, so the
  // wildcard servers expose nothing, and any port is free.
  ASSERT_EQ(enterLoopbackOnlyNetwork(), "");
  struct Case {
    std::vector<std::string> args;
    std::string url;    // printed, with the port picked for port 0 as PORT
    std::string reach;  // printed after the address for a wildcard
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1:0"}, "http://127.0.0.1:PORT", ""},
      {{"--listen", "localhost:18491"}, "http://127.0.0.1:18491", ""},
      {{"--listen", "127.0.0.2:0", "--allow-non-loopback"}, "http://127.0.0.2:PORT", ""},
      {{"--listen", "[::1]:0"}, "http://[::1]:PORT", ""},
      {{"--listen", "0.0.0.0:18490", "--allow-non-loopback"}, "http://0.0.0.0:18490", "every IPv4 interface"},
      {{"--listen", "[::]:0", "--allow-non-loopback"}, "http://[::]:PORT", "every interface, IPv6 and IPv4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> argv = {simBin()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    LiveProcess sim(argv, {});
    const std::string out = sim.waitForOutput("kelvo-sim ready\n");
    std::smatch m;
    const std::regex line("^kelvo-sim listening on (http://\\S+:(\\d+))(?: \\((.*)\\))?\n");
    ASSERT_TRUE(std::regex_search(out, m, line)) << out;
    const std::string url = m[1], port = m[2];
    std::string want = c.url;
    if (auto at = want.find("PORT"); at != std::string::npos) want.replace(at, 4, port);
    EXPECT_EQ(url, want);
    EXPECT_EQ(m[3].str(), c.reach);
    EXPECT_EQ(listeningSockets(sim.pid()), std::set<std::string>{url.substr(std::string("http://").size())});

    sim.signal(SIGTERM);
    auto r = sim.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.reach.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with("kelvo-sim: warning: listening on " + url + " (" + c.reach +
                                    "): anyone who can reach it can sign in without a password"))
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

}  // namespace
}  // namespace kelvo::testing
