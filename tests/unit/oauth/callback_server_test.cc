// The loopback callback of a browser login, driven by plain HTTP requests as
// a browser would send them.
#include <chrono>
#include <future>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "oauth/callback_server.h"

namespace kelvo::oauth {
namespace {

using namespace std::chrono_literals;

// A connected socket to 127.0.0.1:port, or -1.
int dial(int port) {
  // The descriptor is closed here when the connection fails, so a caller owns one, and has to
  // close it, only when the result is not -1.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  // Status stays 0 when the connection fails or the reply does not start with "HTTP/1.1 ", so such
  // a failure cannot pass for a real answer.
  int status = 0;
  std::string body;
};

// One GET; the server closes the connection after its answer.
Answer get(int port, const std::string& target) {
  int fd = dial(port);
  if (fd < 0) return {};
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::write(fd, req.data(), req.size());
  std::string raw;
  char buf[4096];
  // Content-Length is not parsed: the loop takes everything until the server closes its end. A
  // server that kept the connection open would hang the test here.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  Answer a;
  // "HTTP/1.1 " is nine characters long, so the status digits start at index 9: "HTTP/1.1 404 Not
  // Found" gives 404.
  if (raw.starts_with("HTTP/1.1 ")) a.status = std::stoi(raw.substr(9, 3));
  if (size_t end = raw.find("\r\n\r\n"); end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

class CallbackServer : public ::testing::Test {
 protected:
  // The framework runs this before each test, and some tests call it again because a finished wait
  // leaves no server behind. The new listener is opened while the old one is still held in
  // listener_, so port_ and redirectURI_ have to be read afresh each time.
  void SetUp() override {
    auto l = listenForOAuthCallback();
    ASSERT_TRUE(l) << l.error().text();
    port_ = l->first.port();
    redirectURI_ = l->second;
    listener_.emplace(std::move(l->first));
  }
  // Starts the wait for `state` under `ctx`.
  std::future<Result<std::string>> wait(Context ctx = Context::background().withTimeout(20s)) {
    // std::launch::async puts the wait on its own thread, leaving the test free to play the
    // browser. A deferred launch would not start until get() on the future, and the request before
    // it would find nobody answering. The lambda keeps a bare `this`, which holds because the
    // future's destructor blocks until the wait is over, even after a failed ASSERT.
    return std::async(std::launch::async,
                      [this, ctx] { return WaitForOAuthCode(ctx, *listener_, "the-state"); });
  }

  int port_ = 0;
  std::string redirectURI_;
  std::optional<CallbackListener> listener_;
};

TEST_F(CallbackServer, ListensOnTheLoopbackRange) {
  EXPECT_GE(port_, 38080);
  EXPECT_LE(port_, 38100);
  EXPECT_EQ(redirectURI_, "http://127.0.0.1:" + std::to_string(port_) + "/oauth2/callback");

  // The port is taken now: the next listener moves on.
  auto next = listenForOAuthCallback();
  ASSERT_TRUE(next) << next.error().text();
  // The fixture still holds port_, and ports are tried upward, so the second listener has to land
  // on a higher one.
  EXPECT_GT(next->first.port(), port_);
  EXPECT_EQ(next->second, "http://127.0.0.1:" + std::to_string(next->first.port()) + "/oauth2/callback");
}

TEST_F(CallbackServer, TakesTheCodeOfTheRightCallback) {
  auto code = wait();
  // Other paths are not ours to answer, and do not end the wait.
  Answer other = get(port_, "/favicon.ico");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "404 page not found\n");

  Answer a = get(port_, "/oauth2/callback?code=c%2B1&state=the-state&scope=openid+email");
  EXPECT_EQ(a.status, 200);
  // This page goes to the browser, while the code itself travels through the future to the waiting
  // caller.
  EXPECT_EQ(a.body, "Kelvo CLI login succeeded. You can close this tab.");
  auto got = code.get();
  ASSERT_TRUE(got) << got.error().text();
  // "%2B" is decoded exactly once, to "+". Decoding twice would turn that "+" into a space.
  EXPECT_EQ(*got, "c+1");
  // The server is gone with the wait.
  EXPECT_EQ(dial(port_), -1);
}

TEST_F(CallbackServer, RejectsBadCallbacks) {
  struct Case {
    std::string target, body, error;
  };
  // The near misses show that the whole state is compared: one differs only in its last letter,
  // another has the right state as a prefix. A refusal such as error=access_denied is not passed
  // on by name; it counts as a missing code.
  const Case cases[] = {
      {"/oauth2/callback?code=x", "invalid state\n", "oauth state mismatch"},
      {"/oauth2/callback?state=the-statf&code=x", "invalid state\n", "oauth state mismatch"},
      {"/oauth2/callback?state=the-state-2&code=x", "invalid state\n", "oauth state mismatch"},
      {"/oauth2/callback?state=the-state&error=access_denied", "missing code\n", "oauth callback missing code"},
      {"/oauth2/callback?state=the-state&code=", "missing code\n", "oauth callback missing code"},
  };
  for (const auto& c : cases) {
    // A bad callback also ends the wait and its server, so every case needs a fresh listener.
    SetUp();
    auto code = wait();
    Answer a = get(port_, c.target);
    EXPECT_EQ(a.status, 400) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    auto got = code.get();
    ASSERT_FALSE(got) << c.target;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST_F(CallbackServer, EndsWithTheContextWithoutWaitingForIdleConnections) {
  // A browser's speculative connection that never sends a request.
  int idle = dial(port_);
  ASSERT_GE(idle, 0);
  auto start = std::chrono::steady_clock::now();
  auto got = wait(Context::background().withTimeout(200ms)).get();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "context deadline exceeded");
  // The bound sits well above the 200 ms deadline to tolerate a slow machine, yet fails if the
  // shutdown waits for the silent client.
  EXPECT_LT(took, 1500ms) << "the idle connection held up the shutdown";
  ::close(idle);

  SetUp();
  auto ctx = Context::background().withCancel();
  auto canceled = wait(ctx);
  // The wait holds a copy of ctx, so this works only because copies share the cancellation. The
  // cancel may come before or after the wait has begun on its thread, and the result has to be the
  // same.
  ctx.cancel();
  auto c = canceled.get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "context canceled");
}

}  // namespace
}  // namespace kelvo::oauth
