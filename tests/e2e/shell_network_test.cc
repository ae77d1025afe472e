// `kelvo bot shell` on the network: through each kind of proxy the service
// calls use, past NO_PROXY, against proxies that refuse or lie, and against
// a terminal that goes quiet (kept open by pings) or dead (ended by the
// keepalive's bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"
#include "support/test_proxy.h"
#include "support/tls_fixture.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ProcResult;
using kelvo::testing::TestProxy;
using Kind = kelvo::testing::TestProxyOptions::Kind;
using Step = kelvo::testing::TestProxyOptions::SocksStep;

// Runs the bot shell against the simulator while the network between them is varied: proxies that
// work, refuse or answer nonsense, hosts exempt from proxying, and a service that stays silent.
// Setup issues a token and creates bot b1, which the shell tests then open. Proxy tests address
// the simulator by a name that does not resolve, so output can arrive only through the proxy, and
// they compare the proxy's own records with the simulator's journal of terminal requests. The wss
// test stands apart from the fixture because it needs a simulator with a certificate, and one test
// speaks raw WebSocket to the simulator without kelvo.
class ShellNetwork : public kelvo::testing::KelvoSimTest {
 protected:
  void SetUp() override {
    token_ = sim_.issueToken();
    auto created = kelvo({"bot", "create", "--name", "b1"}, simEnv(token_));
    ASSERT_EQ(created.status, 0) << created.err;
  }

  ProcResult kelvo(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
    return runKelvo(std::move(args), env, "", 30s);
  }

  // The simulator under a name that resolves nowhere, so that only a proxy
  // can reach it.
  std::string simName() const { return "kelvo-sim.invalid:" + std::to_string(sim_.port()); }

  // The shell through `proxy` (HTTP_PROXY, for the ws:// endpoint).
  ProcResult shellVia(const std::string& proxy, std::map<std::string, std::string> extra = {}) {
    auto env = simEnv(token_);
    env["HTTP_PROXY"] = proxy;
    // merge adds only keys that are not there yet, so extra can bring in NO_PROXY or SSL_CERT_FILE
    // but cannot replace HTTP_PROXY or the values from simEnv.
    env.merge(extra);
    // The arithmetic travels unevaluated in the argument, so "through-42" in the output proves
    // that a shell at the far end ran the command.
    return kelvo({"--base-url", "http://" + simName(), "bot", "shell", "b1", "--command", "echo through-$((6*7))"},
                 env);
  }

  size_t terminalRequests() const { return journal("/api/v1/terminal").size(); }

  std::string token_;
};

TEST_F(ShellNetwork, GoesThroughEveryKindOfProxy) {
  kelvo::testing::TempDir dir;
  kelvo::testing::TestCa ca(dir.path());
  // The proxy is reached by its loopback address, so its certificate has to carry that IP and not
  // a host name.
  auto proxyCert = ca.issue("proxy", {"IP:127.0.0.1"});
  // The user info is written percent-encoded, as in a URL, and must be decoded before it is sent.
  // "u:p%40ss" becomes "u:p@ss", whose Base64 form is the "dTpwQHNz" expected after Basic;
  // "s%3Acret" reaches the SOCKS proxy as "s:cret".
  const struct {
    std::string name;
    kelvo::testing::TestProxyOptions options;
    std::string userinfo;
    std::string credentials;  // as the proxy received them
  } cases[] = {
      {"http with a password", {.kind = Kind::Http}, "u:p%40ss", "Basic dTpwQHNz"},
      {"https", {.kind = Kind::Https, .certFile = proxyCert.cert, .keyFile = proxyCert.key}, "", ""},
      {"socks5", {.kind = Kind::Socks5}, "", ""},
      {"socks5 with a password", {.kind = Kind::Socks5, .socksAuth = true}, "me:s%3Acret", "me:s:cret"},
  };
  for (const auto& c : cases) {
    TestProxy proxy(c.options);
    // One simulator serves the whole loop and its journal keeps growing, so each case counts from
    // here.
    const size_t before = terminalRequests();
    auto r = shellVia(proxy.url(c.userinfo), {{"SSL_CERT_FILE", ca.certFile()}});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "through-42\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    // kelvo can exit before the proxy has finished its side of the connection, so the records are
    // read only once it is idle.
    EXPECT_TRUE(proxy.waitIdle()) << c.name;
    auto seen = proxy.connections();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    // The proxy must be handed the name itself; a client that looked it up first would fail, since
    // it does not resolve.
    EXPECT_EQ(seen[0].destination, simName()) << c.name;
    EXPECT_EQ(seen[0].credentials, c.credentials) << c.name;
    // The upgrade went up, the output and the exit frame came down.
    EXPECT_GT(seen[0].up, 100u) << c.name;
    // The output alone is 11 bytes; the upgrade answer and the framing around it make the count
    // larger.
    EXPECT_GT(seen[0].down, r.out.size()) << c.name;
    EXPECT_EQ(terminalRequests(), before + 1) << c.name;
  }
}

// wss behind an https proxy: TLS with the service inside TLS with the proxy,
// for the sign-in, a call and the shell alike.
TEST(ShellOverTls, WssGoesThroughAnHttpsProxy) {
  kelvo::testing::TempDir home, pki;
  kelvo::testing::TestCa ca(pki.path());
  // Each TLS layer is checked against its own name: the service by DNS name, the proxy by IP. Both
  // certificates come from the one authority that SSL_CERT_FILE names.
  auto simCert = ca.issue("sim", {"DNS:kelvo-sim.invalid"});
  auto proxyCert = ca.issue("proxy", {"IP:127.0.0.1"});
  kelvo::testing::SimProcess sim(
      {"--tls-cert", simCert.cert, "--tls-key", simCert.key, "--auto-approve", "--provision-time", "0s"});
  TestProxy proxy({.kind = Kind::Https, .certFile = proxyCert.cert, .keyFile = proxyCert.key});
  const std::string name = "kelvo-sim.invalid:" + std::to_string(sim.port());
  // No token is passed in the environment, so the calls depend on the sign-in saved under the
  // shared HOME. /bin/true stands in for the browser, and the simulator's --auto-approve lets the
  // device sign-in finish unattended.
  auto kelvo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kelvo::testing::kelvoBin(), "--base-url", "https://" + name});
    return kelvo::testing::runProcess({.argv = args,
                                       .env = {{"HOME", home.str()},
                                               {"BROWSER", "/bin/true"},
                                               {"SSL_CERT_FILE", ca.certFile()},
                                               {"HTTPS_PROXY", proxy.url()}},
                                       .timeout = 30s});
  };
  auto login = kelvo({"auth", "login"});
  ASSERT_EQ(login.status, 0) << login.err;
  ASSERT_EQ(kelvo({"bot", "create", "--name", "b1"}).status, 0);
  auto shell = kelvo({"bot", "shell", "b1", "--", "echo", "hi"});
  EXPECT_EQ(shell.status, 0) << shell.err;
  EXPECT_EQ(shell.out, "hi\n");
  EXPECT_TRUE(proxy.waitIdle());
  auto seen = proxy.connections();
  // Three commands ran, each needing at least one connection of its own; the sign-in may take
  // more, hence a lower bound.
  EXPECT_GE(seen.size(), 3u);
  for (const auto& c : seen) EXPECT_EQ(c.destination, name);
}

TEST_F(ShellNetwork, NoProxyNamesAHostThatIsDialledDirectly) {
  TestProxy proxy({.kind = Kind::Http});
  // The three forms are the exact host, a domain suffix with a leading dot, and the wildcard for
  // all hosts.
  for (const std::string exempt : {"kelvo-sim.invalid", ".invalid", "*"}) {
    auto r = shellVia(proxy.url(), {{"NO_PROXY", exempt}});
    // Dialled directly, the name does not resolve: the proxy never saw it.
    EXPECT_EQ(r.status, 1) << exempt;
    EXPECT_TRUE(r.err.starts_with("dial tcp: lookup kelvo-sim.invalid")) << exempt << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << exempt << ": " << r.err;
  }
  EXPECT_TRUE(proxy.connections().empty());
  // Neither entry matches the name, so the same proxy is used again. Its count of exactly one also
  // confirms that the three exempt runs left nothing behind.
  auto other = shellVia(proxy.url(), {{"NO_PROXY", "elsewhere.invalid,10.0.0.0/8"}});
  EXPECT_EQ(other.out, "through-42\n") << other.err;
  EXPECT_EQ(proxy.connections().size(), 1u);
}

TEST_F(ShellNetwork, AProxyThatRefusesOrLiesEndsWithOneLine) {
  const std::string target = "kelvo-sim.invalid:" + std::to_string(sim_.port());
  // The answer field replaces the proxy's normal reply with raw bytes, and socksStep picks the
  // stage of the SOCKS exchange at which they are sent. Binary answers are built with an explicit
  // length because they can hold zero bytes, where a plain C string would end. In the "yes and
  // more" case the bytes after the blank line must not be taken for the service's own answer.
  const struct {
    std::string name;
    kelvo::testing::TestProxyOptions options;
    std::string userinfo;
    std::string err;  // "<proxy>" stands for the proxy's address
  } cases[] = {
      {"http refuses", {.kind = Kind::Http, .answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}, "",
       "Forbidden\n"},
      {"http is no HTTP", {.kind = Kind::Http, .answer = "SSH-2.0-OpenSSH_9.2\r\n\r\n"}, "",
       "proxyconnect tcp: malformed HTTP response from the proxy: bad version\n"},
      {"http says yes and more", {.kind = Kind::Http, .answer = "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 101 Fake\r\n\r\n"},
       "", "proxy: unexpected data after the CONNECT answer\n"},
      {"http hangs up", {.kind = Kind::Http, .answer = "HTTP/1.1 200"}, "", "proxyconnect tcp: unexpected EOF\n"},
      {"socks5 refuses",
       {.kind = Kind::Socks5, .answer = std::string("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10)},
       "",
       "proxyconnect tcp: socks connect tcp <proxy>->" + target +
           ": unknown error connection not allowed by ruleset\n"},
      {"socks5 turns the password down",
       {.kind = Kind::Socks5, .socksAuth = true, .answer = std::string("\x01\x01", 2), .socksStep = Step::Login},
       "me:wrong",
       "proxyconnect tcp: socks connect tcp <proxy>->" + target + ": username/password authentication failed\n"},
      {"socks5 speaks another version",
       {.kind = Kind::Socks5, .answer = std::string("\x04\x00", 2), .socksStep = Step::Greeting},
       "",
       "proxyconnect tcp: socks connect tcp <proxy>->" + target + ": unexpected protocol version 4\n"},
  };
  for (const auto& c : cases) {
    TestProxy proxy(c.options);
    auto r = shellVia(proxy.url(c.userinfo));
    std::string err = c.err;
    // The port is known only once the proxy is running, so the placeholder, seven characters long,
    // is filled in here. The HTTP cases have none and stay unchanged.
    if (auto at = err.find("<proxy>"); at != std::string::npos)
      err.replace(at, 7, "127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, err) << c.name;
  }
  // Every case failed at the proxy, so not one terminal request may have reached the simulator.
  EXPECT_EQ(terminalRequests(), 0u);
}

TEST_F(ShellNetwork, PingsKeepAQuietSessionOpen) {
  // Silent for five intervals, twice and a half the bound: the service's
  // pongs alone keep the session alive.
  auto env = simEnv(token_);
  env["KELVO_SHELL_KEEPALIVE"] = "100ms";
  // The sleep spans ten settings of 100ms with no output from the shell. If only output counted as
  // a sign of life, the session would end before the echo.
  auto r = kelvo({"bot", "shell", "b1", "--command", "sleep 1; echo still-here"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "still-here\n");
  EXPECT_EQ(r.err, "");
}

// Bytes read from `fd` until `n` are there (or the peer closed).
std::string readAtLeast(int fd, std::string& pending, size_t n) {
  char buf[4096];
  // Bytes beyond n stay in pending for the next call: with 20 bytes waiting and n of 2, the caller
  // gets 2 and 18 remain. The same string must therefore be passed for the whole life of the
  // connection.
  while (pending.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // The ten-second limit applies to each wait, not to the whole call. On a timeout, an error or
    // a closed peer the result is shorter than n, so callers check its size or content.
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0) break;
    pending.append(buf, static_cast<size_t>(k));
  }
  std::string out = pending.substr(0, std::min(n, pending.size()));
  pending.erase(0, out.size());
  return out;
}

TEST_F(ShellNetwork, TheTerminalAnswersAPingWithItsPayload) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(sim_.port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The command sleeps for five seconds, which holds the terminal open without output while the
  // ping is exchanged.
  const std::string upgrade =
      "GET /api/v1/terminal?bot=b1&command=sleep+5&name=b1&tty=false HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
      token_ + "\r\n\r\n";
  ASSERT_EQ(write(fd, upgrade.data(), upgrade.size()), static_cast<ssize_t>(upgrade.size()));
  std::string pending, head;
  // Taking one byte at a time stops exactly at the blank line, so frames that arrived together
  // with the answer remain in pending for the frame loop. The 4096 limit ends the loop if no blank
  // line comes.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
    std::string b = readAtLeast(fd, pending, 1);
    if (b.empty()) break;
    head += b;
  }
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
  // A masked ping, as a client must send it.
  const std::string payload = "are you there?";
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  // 0x89 marks a final frame holding a ping. The second byte joins the mask bit to the length: 14
  // characters give 0x80 | 14 = 0x8e. The length fits there directly only while it is below 126.
  std::string ping = {'\x89', static_cast<char>(0x80 | payload.size())};
  ping.append(reinterpret_cast<const char*>(mask), 4);
  // The four mask bytes repeat over the payload, so byte 4 is combined with mask[0] again. The
  // service undoes this with the same XOR.
  for (size_t i = 0; i < payload.size(); ++i) ping += static_cast<char>(payload[i] ^ mask[i % 4]);
  ASSERT_EQ(write(fd, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  std::string pong;
  // Other frames may come before the pong, so up to ten are read and their bodies dropped; the
  // limit keeps a talkative service from holding the test forever.
  for (int frames = 0; frames < 10; ++frames) {
    std::string h = readAtLeast(fd, pending, 2);
    ASSERT_EQ(h.size(), 2u);
    // The low seven bits are the body's length, read directly, which holds for bodies of up to 125
    // bytes. The body is consumed even when the frame is not a pong, or the next header would be
    // read from the middle of it.
    std::string body = readAtLeast(fd, pending, static_cast<unsigned char>(h[1]) & 0x7f);
    // The low four bits of the first byte are the frame's type, and 0xA is a pong.
    if ((static_cast<unsigned char>(h[0]) & 0x0f) == 0xA) {
      pong = body;
      break;
    }
  }
  close(fd);
  EXPECT_EQ(pong, payload);
}

TEST_F(ShellNetwork, ADeadServiceEndsTheSessionWithOneLine) {
  auto env = simEnv(token_);
  env["KELVO_SHELL_KEEPALIVE"] = "200ms";
  // The fault has to be in place before the shell connects, since it applies to the terminal
  // request itself.
  ASSERT_EQ(sim_.control("POST", "faults", R"({"path":"/api/v1/terminal","silent":true})").status, 200);
  auto r = kelvo({"bot", "shell", "b1", "--command", "echo never"}, env);
  // The bound is twice the setting: 200ms gives the 400ms named in the message.
  kelvo::testing::expectFailure(r, "websocket: the service sent nothing for 400ms, not even an answer to a ping\n");
  auto entries = journal("/api/v1/terminal");
  // A single entry shows that kelvo did not reconnect after giving up.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value("fault", ""), "silent");
  // Status 101 shows that the upgrade succeeded, so the silence began inside an open session and
  // it was the keepalive, not a failed connection, that ended it.
  EXPECT_EQ(entries[0].value("status", 0), 101);

}

TEST_F(ShellNetwork, AKeepaliveSettingThatIsNoDurationIsRefused) {
  // The values cover text that is no duration, zero, a negative and one that is well formed but
  // too long, so the setting has an upper limit as well as a lower one.
  for (const std::string value : {"soon", "0s", "-1s", "2h"}) {
    auto env = simEnv(token_);
    env["KELVO_SHELL_KEEPALIVE"] = value;
    auto r = kelvo({"bot", "shell", "b1", "--command", "true"}, env);
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_TRUE(r.err.starts_with("invalid KELVO_SHELL_KEEPALIVE")) << value << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << value << ": " << r.err;
  }
  // The setting is refused before the terminal is requested, so a bad value never opens a session.
  EXPECT_EQ(terminalRequests(), 0u);
}

}  // namespace
