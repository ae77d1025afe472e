// kelvo against a service that misbehaves on purpose: answers that decode to
// far more than they weigh, terminal frames that break the protocol, exit
// statuses no process can carry, and text meant to drive the user's
// terminal. Each ends with one clear line and the documented status, never a
// crash, a hang or a failure read as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvo/v1/api.pb.h"
#include "support/process.h"
#include "support/stub_http_server.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::ProcResult;
using kelvo::testing::StubHttpServer;
using kelvo::testing::TempDir;

std::map<std::string, std::string> offlineEnv(const TempDir& home) {
  return {{"HOME", home.str()}, {"KELVO_CONFIG", home.str("config.yaml")}, {"KELVO_TOKEN", "t0k3n"}};
}

ProcResult kelvo(const TempDir& home, const std::string& baseURL, std::vector<std::string> args) {
  args.insert(args.begin(), {kelvo::testing::kelvoBin(), "--base-url", baseURL});
  return kelvo::testing::runProcess({.argv = args, .env = offlineEnv(home), .timeout = 30s});
}

// A terminal endpoint that completes the WebSocket handshake, sends the
// frames it was given (then `filler` as many times over as asked, for as
// long as the client takes it), and then holds the connection open until
// the client closes it: whatever ends the session, it is never this server.
class ScriptedTerminal {
 public:
  explicit ScriptedTerminal(std::string frames, std::string filler = "", size_t repeats = 0)
      : frames_(std::move(frames)), filler_(std::move(filler)), repeats_(repeats) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTerminal() {
    listener_.stop();
    thread_.join();
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

 private:
  static std::string acceptKey(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    char out[64] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA_DIGEST_LENGTH);
    return out;
  }

  void serve() {
    const int fd = listener_.accept();
    if (fd < 0) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string field = "Sec-WebSocket-Key: ";
    size_t at = head.find(field);
    std::string key = at == std::string::npos ? "" : head.substr(at + field.size(), head.find("\r\n", at) - at - field.size());
    std::string out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + acceptKey(key) + "\r\n\r\n" + frames_;
    bool open = send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    for (size_t i = 0; open && i < repeats_; ++i)
      open = send(fd, filler_.data(), filler_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(filler_.size());
    // Held until the client goes; a client that waits for us would hang here
    // until the test's own limit kills it.
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }

  std::string frames_, filler_;
  size_t repeats_;
  kelvo::testing::LoopbackListener listener_{"scripted terminal"};
  std::thread thread_;
};

std::string textFrame(const std::string& payload) {
  return std::string(1, '\x81') + static_cast<char>(payload.size()) + payload;
}
const std::string kNormalClose("\x88\x02\x03\xe8", 4);

TEST(HostileService, TerminalProtocolErrorsEndTheSessionAtOnce) {
  const struct {
    std::string name;
    std::string frames;
  } cases[] = {
      {"reserved bit", textFrame("hi") + std::string("\xc1\x00", 2)},
      {"unknown opcode", textFrame("hi") + std::string("\x83\x00", 2)},
      {"masked frame from the service", textFrame("hi") + std::string("\x81\x82\x01\x02\x03\x04hi", 8)},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScriptedTerminal server(c.frames);
    auto r = kelvo(home, server.baseURL(), {"bot", "shell", "b1", "--command", "true"});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "hi") << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
}

// A frame header: FIN and `opcode`, then the payload length in its shortest
// form (the payload itself follows separately).
std::string frameHead(unsigned char opcode, uint64_t length, bool fin = true) {
  std::string h(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (length < 126) return h + static_cast<char>(length);
  if (length <= 0xffff) return h + '\x7e' + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff);
  h += '\x7f';
  for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xff);
  return h;
}

// Far below the 200 MiB a client without the bound would take in, far above
// the 1 MiB message bound and the program's own few MiB. The address
// sanitizer's shadow memory makes a sanitized build bigger.
#ifdef __SANITIZE_ADDRESS__
constexpr long kMessageMemoryBoundKiB = 512 * 1024;
#else
constexpr long kMessageMemoryBoundKiB = 64 * 1024;
#endif

TEST(HostileService, NoMessageOfTheServiceOutgrowsTheBound) {
  const std::string chunk(64 * 1024, 'x');
  const std::string hi = textFrame("hi");
  const struct {
    std::string name;
    std::string frames;
    std::string filler;
    size_t repeats;
  } cases[] = {
      // 200 MiB announced and sent in one frame.
      {"one huge frame", hi + frameHead(0x2, 200u << 20), chunk, 3200},
      // One message in fragments without end: each frame is small, the
      // message is not.
      {"endless fragments", hi + frameHead(0x1, chunk.size(), false) + chunk, frameHead(0x0, chunk.size(), false) + chunk,
       3200},
      // A length no memory could hold, and nothing behind it.
      {"a length of 2^62", hi + frameHead(0x2, uint64_t{1} << 62), "", 0},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScriptedTerminal server(c.frames, c.filler, c.repeats);
    auto r = kelvo(home, server.baseURL(), {"bot", "shell", "b1", "--command", "true"});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "hi") << c.name;
    EXPECT_EQ(r.err, "websocket: read limit exceeded: the service sent a message larger than 1048576 bytes\n")
        << c.name;
    EXPECT_LT(r.peakRssKiB, kMessageMemoryBoundKiB) << c.name;
    std::cout << c.name << ": peak resident memory " << r.peakRssKiB / 1024 << " MiB\n";
  }
  // A message just within the bound is output like any other.
  TempDir home;
  const std::string full(1 << 20, 'y');
  ScriptedTerminal server(frameHead(0x2, full.size()) + full + frameHead(0x8, 2) + std::string("\x03\xe8", 2));
  auto r = kelvo(home, server.baseURL(), {"bot", "shell", "b1", "--command", "true"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), full.size());
}

TEST(HostileService, ARemoteFailureNeverExitsZero) {
  const struct {
    std::string exitCode;
    int status;
  } cases[] = {{"3", 3}, {"255", 255}, {"256", 1}, {"512", 1}, {"-1", 1}, {"4294967296", 1}};
  for (const auto& c : cases) {
    TempDir home;
    ScriptedTerminal server(textFrame(R"({"type":"exit","exit_code":)" + c.exitCode + "}") + kNormalClose);
    auto r = kelvo(home, server.baseURL(), {"bot", "shell", "b1", "--command", "true"});
    EXPECT_EQ(r.status, c.status) << c.exitCode << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.exitCode;
  }
}

TEST(HostileService, AnAnswerThatWouldDecodeHugeIsRefused) {
  // 16 MB on the wire, within the body cap: eight million empty bots.
  std::string body(16'000'000, '\0');
  for (size_t i = 0; i < body.size(); i += 2) body[i] = '\x0a';
  StubHttpServer server({.status = 200, .body = body, .contentType = "application/proto"});
  TempDir home;
  auto r = kelvo(home, server.baseURL(), {"bot", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "resource_exhausted: unmarshal into kelvo.v1.ListBotsResponse: the answer would take more than 512 MiB of "
            "memory\n");
  EXPECT_EQ(r.out, "");
}

TEST(HostileService, SigtermEndsAPrintBlockedOnAFullPipe) {
  kelvo::v1::ListBotsResponse bots;
  for (int i = 0; i < 2000; ++i) bots.add_bots()->mutable_meta()->set_name("bot-" + std::string(200, 'x'));
  StubHttpServer server({.status = 200, .body = bots.SerializeAsString(), .contentType = "application/proto"});
  TempDir home;
  auto child = kelvo::testing::spawnProcess({kelvo::testing::kelvoBin(), "--base-url", server.baseURL(), "bot", "list"},
                                            offlineEnv(home));
  // Output has begun and nobody reads it: kelvo is stuck in a write.
  pollfd out{child.out, POLLIN, 0};
  ASSERT_EQ(poll(&out, 1, 20000), 1);
  kill(child.pid, SIGTERM);
  pollfd gone{child.err, POLLIN, 0};  // standard error closes when it ends
  bool ended = poll(&gone, 1, 10000) == 1;
  if (!ended) kill(child.pid, SIGKILL);
  int st = 0;
  waitpid(child.pid, &st, 0);
  close(child.in);
  close(child.out);
  close(child.err);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
}

// Standard output and standard error both on a new terminal; everything the
// program drew, and its exit status.
ProcResult onTerminal(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
  int master = -1;
  args.insert(args.begin(), kelvo::testing::kelvoBin());
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProcResult r;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program and its terminal are gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  int st = 0;
  if (waitpid(pid, &st, WNOHANG) != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

TEST(HostileService, TextMeantToDriveTheTerminalIsEscapedOnlyOnATerminal) {
  TempDir home;
  // An error whose message retitles the terminal and breaks the line.
  StubHttpServer refusing({.status = 404,
                           .body = R"({"code":"not_found","message":"gone\u001b]0;owned\u0007\nsecond line"})"});
  const std::string raw = "not_found: gone\x1b]0;owned\a\nsecond line\n";
  auto piped = kelvo(home, refusing.baseURL(), {"bot", "list"});
  EXPECT_EQ(piped.err, raw);
  auto shown = onTerminal({"--base-url", refusing.baseURL(), "bot", "list"}, offlineEnv(home));
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out, "not_found: gone\\x1b]0;owned\\a\\nsecond line\r\n");  // the terminal adds the \r

  // A bot name that clears the screen, in a table.
  kelvo::v1::ListBotsResponse bots;
  bots.add_bots()->mutable_meta()->set_name("evil\x1b[2J\x1b[H");
  StubHttpServer listing({.status = 200, .body = bots.SerializeAsString(), .contentType = "application/proto"});
  auto tablePiped = kelvo(home, listing.baseURL(), {"bot", "list", "-o", "table"});
  EXPECT_NE(tablePiped.out.find("evil\x1b[2J\x1b[H"), std::string::npos) << tablePiped.out;
  auto table = onTerminal({"--base-url", listing.baseURL(), "bot", "list", "-o", "table"}, offlineEnv(home));
  EXPECT_EQ(table.status, 0) << table.out;
  EXPECT_NE(table.out.find("evil\\x1b[2J\\x1b[H"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
}

}  // namespace
