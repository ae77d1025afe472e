// kelvo against a network that lets it down: kelvo-sim's planned faults and a
// raw server that drops, stalls, cuts short, floods, redirects forever or
// breaks a terminal session. Whatever happens, the command ends with one
// clear line on standard error and the documented status, in bounded memory
// and no later than its time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvo/v1/api.pb.h"
#include "support/process.h"
#include "support/raw_http_server.h"
#include "support/sim_journal.h"
#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::httpAnswer;
using kelvo::testing::ProcResult;
using kelvo::testing::RawHttpServer;
using kelvo::testing::RawReply;
using kelvo::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "t0k3n";
const std::string kListBots = "/kelvo.v1.KelvoService/ListBots";

std::string protoAnswer(const std::string& body) {
  return httpAnswer(200, "OK", {"Content-Type: application/proto"}, body);
}

std::string oneBot() {
  kelvo::v1::ListBotsResponse bots;
  bots.add_bots()->mutable_meta()->set_name("survivor");
  return bots.SerializeAsString();
}

class NetworkFaults : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.str()}, {"KELVO_CONFIG", home_.str("config.yaml")}, {"KELVO_TOKEN", kToken}};
  }

  ProcResult kelvo(const std::string& baseURL, std::vector<std::string> args) const {
    args.insert(args.begin(), {kelvo::testing::kelvoBin(), "--base-url", baseURL});
    return kelvo::testing::runProcess({.argv = args, .env = env(), .timeout = 30s});
  }

  TempDir home_;
};

// `err` with "<call>" replaced by how a failed call of ListBots on `baseURL`
// names itself.
std::string naming(std::string err, const std::string& baseURL) {
  if (auto at = err.find("<call>"); at != std::string::npos)
    err.replace(at, 6, "Post \"" + baseURL + kListBots + "\"");
  return err;
}

// The one line a failed command leaves, and nothing else.
void expectOneLine(const ProcResult& r, const std::string& err, const std::string& what) {
  EXPECT_EQ(r.status, 1) << what << ": " << r.err;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err, err) << what;
}

TEST_F(NetworkFaults, PlannedServiceFaultsEndWithOneLine) {
  kelvo::testing::SimProcess sim;
  const struct {
    std::string fault;
    std::string err;
  } cases[] = {
      {R"("drop": true)", naming("unavailable: <call>: EOF\n", sim.baseUrl())},
      {R"("http": {"status": 502, "body": "<html><h1>Bad Gateway</h1></html>", "content_type": "text/html"})",
       "unavailable: 502 Bad Gateway\n"},
      {R"("http": {"status": 503, "body": "<html>down for maintenance</html>", "content_type": "text/html"})",
       "unavailable: 503 Service Unavailable\n"},
      {R"("http": {"status": 500, "body": "<!doctype html><p>oops", "content_type": "text/html"})",
       "unknown: 500 Internal Server Error\n"},
      {R"("http": {"status": 200, "body": "<html>captive portal</html>", "content_type": "text/html"})",
       "unknown: invalid content-type: \"text/html\"; expecting \"application/proto\"\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sim.control("POST", "faults", R"({"procedure": "ListBots", )" + c.fault + "}").status, 200) << c.fault;
    auto r = kelvo(sim.baseUrl(), {"bot", "list"});
    expectOneLine(r, c.err, c.fault);
  }
  int faulted = 0;
  for (const auto& e : kelvo::testing::journalEntries(sim, kListBots)) faulted += e.contains("fault") ? 1 : 0;
  EXPECT_EQ(faulted, static_cast<int>(std::size(cases)));
}

TEST_F(NetworkFaults, BrokenAnswersEndWithOneLineAndSlowHeadersStillWork) {
  kelvo::v1::Bot bot;  // a well-formed message, but not the one asked for
  bot.mutable_meta()->set_name("x");
  bot.set_phase("Running");
  kelvo::v1::GetBotRequest unrelated;  // another message whose fields all read as unknown
  unrelated.set_version(1);
  unrelated.set_name("b");
  const std::string full = oneBot();
  const std::string answer = protoAnswer(full);
  const std::string badWire = "internal: unmarshal into kelvo.v1.ListBotsResponse: proto: cannot parse invalid "
                              "wire-format data\n";
  const struct {
    std::string name;
    RawReply reply;
    int status;
    std::string out, err;
  } cases[] = {
      {"reset before any answer", {.reset = true}, 1, "", "unavailable: <call>: read tcp "},
      {"closed before any answer", {}, 1, "", "unavailable: <call>: EOF\n"},
      {"closed mid-body", {.bytes = answer.substr(0, answer.size() - 5)}, 1, "",
       "unavailable: <call>: unexpected EOF\n"},
      {"protobuf cut short", {.bytes = protoAnswer(full.substr(0, full.size() / 2))}, 1, "", badWire},
      {"garbage protobuf", {.bytes = protoAnswer("\xff\xff\xff\xff")}, 1, "", badWire},
      {"protobuf of another message", {.bytes = protoAnswer(bot.SerializeAsString())}, 1, "", badWire},
      {"JSON where protobuf was asked for",
       {.bytes = httpAnswer(200, "OK", {"Content-Type: application/json"}, R"({"bots":[]})")}, 1, "",
       "internal: invalid content-type: \"application/json\"; expecting \"application/proto\"\n"},
      // Protobuf carries no type name: a message whose fields the answer's
      // type does not have reads as an empty answer, as in every client.
      {"fields of another message", {.bytes = protoAnswer(unrelated.SerializeAsString())}, 0, "{}\n", ""},
      {"head and body one byte per write", {.bytes = answer, .byteByByte = true}, 0,
       "{\n  \"bots\": [\n    {\n      \"meta\": {\n        \"name\": \"survivor\"\n      }\n    }\n  ]\n}\n", ""},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](size_t, const std::string&) { return c.reply; });
    auto r = kelvo(server.url(), {"bot", "list"});
    const std::string err = naming(c.err, server.url());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.name.starts_with("reset")) {
      // The addresses of the broken connection follow.
      EXPECT_TRUE(r.err.starts_with(err)) << r.err;
      EXPECT_TRUE(r.err.ends_with(": connection reset by peer\n")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, err) << c.name;
    }
  }
}

// Far below what the answers would take unchecked (gigabytes), and above
// the cap's 64 MiB with room for the buffers. The address sanitizer's shadow
// memory and the freed blocks it holds back make a sanitized build bigger.
#ifdef __SANITIZE_ADDRESS__
constexpr long kMemoryBoundKiB = 1024 * 1024;
#else
constexpr long kMemoryBoundKiB = 200 * 1024;
#endif

TEST_F(NetworkFaults, HugeAnswersAreRefusedInBoundedMemory) {
  const struct {
    std::string name;
    RawReply reply;
    std::string err;
  } cases[] = {
      // 50 MB within the body cap: twenty-five million empty bots, which
      // would take gigabytes once decoded.
      {"50 MB of empty entries",
       {.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nContent-Length: 50000000\r\n\r\n",
        .filler = std::string("\x0a\x00", 2),
        .fillerRepeats = 25'000'000},
       "resource_exhausted: unmarshal into kelvo.v1.ListBotsResponse: the answer would take more than 512 MiB of "
       "memory\n"},
      // 100 MB beyond the cap, with no length given: only reading shows it.
      {"100 MB up to the close",
       {.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nConnection: close\r\n\r\n",
        .filler = std::string(1000, '\0'),
        .fillerRepeats = 100'000},
       "unavailable: <call>: http: response body larger than 67108864 bytes\n"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](size_t, const std::string&) { return c.reply; });
    auto r = kelvo(server.url(), {"bot", "list"});
    expectOneLine(r, naming(c.err, server.url()), c.name);
    EXPECT_LT(r.peakRssKiB, kMemoryBoundKiB) << c.name;
    std::cout << c.name << ": peak resident memory " << r.peakRssKiB / 1024 << " MiB\n";
  }
}

TEST_F(NetworkFaults, RedirectsStopAfterTenAndNeverCarryTheTokenAway) {
  RawHttpServer loop([&](size_t, const std::string&) {
    return RawReply{.bytes = httpAnswer(307, "Temporary Redirect", {"Location: /kelvo.v1.KelvoService/Again"}, ""),
                    .keepAlive = true};
  });
  auto r = kelvo(loop.url(), {"bot", "list"});
  expectOneLine(r, "unavailable: Post \"/kelvo.v1.KelvoService/Again\": stopped after 10 redirects\n", "loop");
  EXPECT_EQ(loop.requests().size(), 11u);

  // 127.0.0.1 and localhost are two hosts to the client, on one machine.
  RawHttpServer elsewhere([&](size_t, const std::string&) { return RawReply{.bytes = protoAnswer(oneBot())}; });
  RawHttpServer home([&](size_t, const std::string&) {
    return RawReply{.bytes = httpAnswer(307, "Temporary Redirect",
                                        {"Location: " + elsewhere.url("localhost") + kListBots}, "")};
  });
  auto moved = kelvo(home.url(), {"bot", "list"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(moved.out.find("survivor"), std::string::npos) << moved.out;
  ASSERT_EQ(home.requests().size(), 1u);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(kelvo::testing::headerValue(home.requests()[0], "Authorization"), std::string("Bearer ") + kToken);
  EXPECT_TRUE(elsewhere.requests()[0].starts_with("POST " + kListBots + " ")) << elsewhere.requests()[0];
  EXPECT_EQ(kelvo::testing::headerValue(elsewhere.requests()[0], "Authorization"), "");
  EXPECT_EQ(elsewhere.requests()[0].find(kToken), std::string::npos) << elsewhere.requests()[0];
}

TEST_F(NetworkFaults, ShortLimitsEndTheWaitForASilentServer) {
  // Both waits are the limits under test; they run side by side.
  RawHttpServer silent([](size_t, const std::string&) { return RawReply{.hold = true}; });
  auto timed = [&](std::vector<std::string> args) {
    return std::async(std::launch::async, [this, &silent, args] {
      const auto start = Clock::now();
      auto r = kelvo(silent.url(), args);
      return std::pair(r, Clock::now() - start);
    });
  };
  auto version = timed({"version", "-o", "table"});
  auto usage = timed({"account", "network-usage"});
  auto [v, vTook] = version.get();
  auto [u, uTook] = usage.get();

  // The release check gives up after 3 seconds and the report goes on without it.
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.err, "");
  EXPECT_NE(v.out.find("\tn/a\t\tUp to date\t"), std::string::npos) << v.out;
  EXPECT_LT(vTook, 13s);
  // The usage call gives up after 5 seconds, and says so as its own answer.
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(nlohmann::json::parse(u.out),
            nlohmann::json::parse(
                R"({"measurementBoundary": "Pod traffic", "status": "NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE"})"));
  EXPECT_LT(uTook, 15s);

  // Both calls reached the server: the limits, not a failure to connect, ended them.
  auto heads = silent.requests();
  ASSERT_EQ(heads.size(), 2u);
  std::string check, call;
  for (const auto& h : heads) (h.starts_with("GET ") ? check : call) = h;
  EXPECT_TRUE(check.starts_with("GET /downloads/version.json ")) << check;
  EXPECT_TRUE(call.starts_with("POST /kelvo.v1.KelvoService/GetNetworkUsage ")) << call;
  const int announced = std::stoi(kelvo::testing::headerValue(call, "Connect-Timeout-Ms"));
  EXPECT_GT(announced, 4000);
  EXPECT_LE(announced, 5000);
}

TEST_F(NetworkFaults, ACallToASilentServerAnnouncesItsMinuteAndEndsOnASignal) {
  // Waiting out the minute would slow every run; the deadline the call
  // announces shows the limit, and a signal shows nothing else holds it.
  RawHttpServer silent([](size_t, const std::string&) { return RawReply{.hold = true}; });
  auto child = kelvo::testing::spawnProcess(
      {kelvo::testing::kelvoBin(), "--base-url", silent.url(), "bot", "list"}, env(), {.in = false});
  ASSERT_TRUE(silent.awaitRequests(1));
  const int announced = std::stoi(kelvo::testing::headerValue(silent.requests()[0], "Connect-Timeout-Ms"));
  EXPECT_GT(announced, 50000);
  EXPECT_LE(announced, 60000);

  kill(child.pid, SIGTERM);
  std::string err;
  bool ended = false;  // standard error closes when it ends
  char buf[4096];
  for (pollfd p{child.err, POLLIN, 0}; !ended && poll(&p, 1, 10000) == 1;) {
    ssize_t n = read(child.err, buf, sizeof buf);
    if (n > 0) err.append(buf, static_cast<size_t>(n));
    ended = n <= 0;
  }
  if (!ended) kill(child.pid, SIGKILL);
  int st = 0;
  waitpid(child.pid, &st, 0);
  close(child.out);
  close(child.err);
  EXPECT_TRUE(ended) << "still waiting after SIGTERM";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_EQ(err, naming("canceled: <call>: context canceled\n", silent.url()));
}

std::string websocketAccept(const std::string& head) {
  const std::string joined =
      kelvo::testing::headerValue(head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  char out[64] = {};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         std::string(out) + "\r\n\r\n";
}

std::string textFrame(const std::string& payload) {
  return std::string(1, '\x81') + static_cast<char>(payload.size()) + payload;
}

TEST_F(NetworkFaults, ATerminalConnectionThatBreaksMidSession) {
  const std::string hi = textFrame("hi");
  const struct {
    std::string name;
    std::string frames;
    bool reset;
    int status;  // a plain break is how a session ends; a reset is a failure
    std::string out;
  } cases[] = {
      {"closed after output", hi, false, 0, "hi"},
      {"closed after an exit status", hi + textFrame(R"({"type":"exit","exit_code":3})"), false, 3, "hi"},
      {"closed inside a frame", hi + std::string("\x81\x0ahal", 5), false, 0, "hi"},
      // Data just before a reset may be lost, whether the handshake's or a
      // frame's; either way the session fails.
      {"reset after the handshake", "", true, 1, ""},
  };
  for (const auto& c : cases) {
    RawHttpServer terminal([&](size_t, const std::string& head) {
      return RawReply{.bytes = websocketAccept(head) + c.frames, .reset = c.reset};
    });
    auto r = kelvo(terminal.url(), {"bot", "shell", "b1", "--command", "true"});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.status == 1) {
      EXPECT_TRUE(r.err.ends_with(": connection reset by peer\n")) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.name;
    }
    ASSERT_EQ(terminal.requests().size(), 1u) << c.name;
    EXPECT_TRUE(terminal.requests()[0].starts_with("GET /api/v1/terminal?")) << terminal.requests()[0];
  }
}

}  // namespace
