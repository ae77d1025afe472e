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
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvo/v1/api.pb.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "support/raw_http_server.h"
#include "support/sim_journal.h"
#include "support/sim_process.h"
#include "support/websocket_frames.h"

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
// the cap's 64 MiB with room for the buffers.
constexpr long kMemoryBoundKiB = kelvo::testing::memoryBoundKiB(200 * 1024, 1024 * 1024);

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
      // 16 MB with its length given: eight million empty bots.
      {"16 MB of empty entries",
       {.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nContent-Length: 16000000\r\n\r\n",
        .filler = std::string("\x0a\x00", 2),
        .fillerRepeats = 8'000'000},
       "resource_exhausted: unmarshal into kelvo.v1.ListBotsResponse: the answer would take more than 512 MiB of "
       "memory\n"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](size_t, const std::string&) { return c.reply; });
    auto r = kelvo(server.url(), {"bot", "list"});
    expectOneLine(r, naming(c.err, server.url()), c.name);
    kelvo::testing::expectPeakMemoryBelow(r, kMemoryBoundKiB, c.name);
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

// How a terminal session ends for each way its connection or the service's
// frames go wrong: a break is how a session may end, with the status the
// service last sent; a reset, a frame that breaks the protocol and a message
// beyond the 1 MiB bound each end it with one line, in bounded memory.
TEST_F(NetworkFaults, ATerminalSessionEndsWithItsStatusOrOneLine) {
  using kelvo::testing::frameHead;
  using kelvo::testing::textFrame;
  const std::string hi = textFrame("hi");
  const std::string chunk(64 * 1024, 'x');
  const std::string full(1 << 20, 'y');
  const std::string tooLarge = "websocket: read limit exceeded: the service sent a message larger than 1048576 bytes\n";
  // Errors of the connection end with what broke, after its addresses.
  const std::string reset = ": connection reset by peer\n";
  auto exitFrame = [](const std::string& code) { return textFrame(R"({"type":"exit","exit_code":)" + code + "}"); };
  const struct {
    std::string name;
    RawReply reply;  // after the handshake; held open unless it ends otherwise
    int status;
    std::string out, err;
    bool errIsEnd = false;
    long peakBoundKiB = 0;  // 0: not measured
  } cases[] = {
      {"closed after output", {.bytes = hi}, 0, "hi", ""},
      {"closed after an exit status", {.bytes = hi + exitFrame("3")}, 3, "hi", ""},
      {"closed inside a frame", {.bytes = hi + std::string("\x81\x0ahal", 5)}, 0, "hi", ""},
      // Data just before a reset may be lost, whether the handshake's or a
      // frame's; either way the session fails.
      {"reset after the handshake", {.reset = true}, 1, "", reset, true},
      // An exit status no process can carry is a failure, never success.
      {"exit 255", {.bytes = exitFrame("255") + kelvo::testing::kNormalClose, .hold = true}, 255, "", ""},
      {"exit 256", {.bytes = exitFrame("256") + kelvo::testing::kNormalClose, .hold = true}, 1, "", ""},
      {"exit 512", {.bytes = exitFrame("512") + kelvo::testing::kNormalClose, .hold = true}, 1, "", ""},
      {"exit -1", {.bytes = exitFrame("-1") + kelvo::testing::kNormalClose, .hold = true}, 1, "", ""},
      {"exit 2^32", {.bytes = exitFrame("4294967296") + kelvo::testing::kNormalClose, .hold = true}, 1, "", ""},
      // Frames that break the protocol end the session at once, though the
      // service holds the connection open.
      {"reserved bit", {.bytes = hi + std::string("\xc1\x00", 2), .hold = true}, 1, "hi",
       ": the WebSocket frame contained illegal reserved bits\n", true},
      {"unknown opcode", {.bytes = hi + std::string("\x83\x00", 2), .hold = true}, 1, "hi",
       ": the WebSocket frame contained an illegal opcode\n", true},
      {"masked frame from the service", {.bytes = hi + std::string("\x81\x82\x01\x02\x03\x04hi", 8), .hold = true}, 1,
       "hi", ": the WebSocket frame was masked\n", true},
      // Far below the 200 MiB a client without the bound would take in, far
      // above the 1 MiB bound and the program's own few MiB.
      {"one huge frame",
       {.bytes = hi + frameHead(0x2, 200u << 20), .filler = chunk, .fillerRepeats = 3200, .hold = true}, 1, "hi",
       tooLarge, false, kelvo::testing::memoryBoundKiB(64 * 1024, 512 * 1024)},
      // One message in fragments without end: each frame is small, the
      // message is not.
      {"endless fragments",
       {.bytes = hi + frameHead(0x1, chunk.size(), false) + chunk,
        .filler = frameHead(0x0, chunk.size(), false) + chunk,
        .fillerRepeats = 3200,
        .hold = true},
       1, "hi", tooLarge, false, kelvo::testing::memoryBoundKiB(64 * 1024, 512 * 1024)},
      // A length no memory could hold, and nothing behind it.
      {"a length of 2^62", {.bytes = hi + frameHead(0x2, uint64_t{1} << 62), .hold = true}, 1, "hi", tooLarge, false,
       kelvo::testing::memoryBoundKiB(64 * 1024, 512 * 1024)},
      // A message just within the bound is output like any other.
      {"a message of 1 MiB", {.bytes = frameHead(0x2, full.size()) + full + kelvo::testing::kNormalClose, .hold = true},
       0, full, ""},
  };
  for (const auto& c : cases) {
    RawHttpServer terminal([&](size_t, const std::string& head) {
      RawReply r = c.reply;
      r.bytes = kelvo::testing::websocketAccept(head) + r.bytes;
      return r;
    });
    auto r = kelvo(terminal.url(), {"bot", "shell", "b1", "--command", "true"});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size() << " bytes";
    if (c.errIsEnd) {
      EXPECT_TRUE(r.err.ends_with(c.err)) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
    if (c.peakBoundKiB > 0) kelvo::testing::expectPeakMemoryBelow(r, c.peakBoundKiB, c.name);
    ASSERT_EQ(terminal.requests().size(), 1u) << c.name;
    EXPECT_TRUE(terminal.requests()[0].starts_with("GET /api/v1/terminal?")) << terminal.requests()[0];
  }
}

}  // namespace
