// What the client does on the wire beyond a plain request and answer: gzip,
// chunked and read-to-close bodies, kept-alive connections the server closed,
// bodies that stall, and the three kinds of proxy.

#include <zlib.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/http.h"
#include "support/test_proxy.h"
#include "unit/client/direct_options.h"
#include "unit/client/test_server.h"

namespace kelvo::client {
namespace {

using testing::Reply;
using testing::SeenRequest;
using testing::direct;
using testing::TestServer;

std::string gzipped(std::string_view s) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(s.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(HttpTransportTest, GzipIsDecodedWhenTheClientAskedForIt) {
  const std::string text = std::string(5000, 'a') + "end";
  std::string sent = gzipped(text);
  TestServer server([&](const SeenRequest&) {
    return Reply{.status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = sent};
  });
  HttpClient http(direct());

  auto r = http.send(Context::background(), {.url = server.url()});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, text);
  EXPECT_FALSE(r->header("Content-Encoding"));
  EXPECT_FALSE(r->header("Content-Length")) << "the length was the compressed one";
  EXPECT_EQ(server.requests().at(0).header("Accept-Encoding"), "gzip");

  // A caller that names an encoding itself gets the bytes as they came.
  r = http.send(Context::background(), {.url = server.url(), .headers = {{"Accept-Encoding", "gzip"}}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, sent);
  EXPECT_EQ(r->header("Content-Encoding"), "gzip");

  // Members in a row are one body, as Go's reader takes them.
  sent = gzipped("first ") + gzipped("second");
  r = http.send(Context::background(), {.url = server.url()});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "first second");

  // A body that is not what it says: the decoder's own words, behind the call.
  const std::string whole = gzipped(text);
  // The trailer: the checksum, then the size, four bytes each.
  auto changed = [&](std::size_t fromEnd) {
    std::string s = whole;
    s[s.size() - fromEnd] = static_cast<char>(s[s.size() - fromEnd] ^ 1);
    return s;
  };
  const struct {
    std::string name, body, err;
  } broken[] = {
      {"magic, then no gzip", "\x1f\x8b not really gzip", "flate: corrupt input"},
      {"no magic", "plain text", "gzip: invalid header"},
      {"cut short", whole.substr(0, whole.size() / 2), "unexpected EOF"},
      {"wrong checksum", changed(8), "flate: corrupt input"},
      {"stated size a byte short", changed(4), "flate: corrupt input"},
      {"stated size 16 MiB over", changed(1), "flate: corrupt input"},
  };
  for (const auto& c : broken) {
    sent = c.body;
    r = http.send(Context::background(), {.url = server.url()});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "Get \"" + server.url() + "\": " + c.err) << c.name;
  }
}

TEST(HttpTransportTest, BodyLimitAppliesToTheDecodedSize) {
  const std::string sent = gzipped(std::string(100'000, 'a'));
  ASSERT_LT(sent.size(), 1000u);
  TestServer server([&](const SeenRequest&) {
    return Reply{.status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = sent};
  });
  HttpClientOptions o = direct();
  o.maxBodyBytes = 1000;
  HttpClient http(o);
  auto r = http.send(Context::background(), {.url = server.url()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"" + server.url() + "\": http: response body larger than 1000 bytes");
}

TEST(HttpTransportTest, BodiesOfEveryFraming) {
  struct Case {
    std::string raw;
    bool hangUp;
    std::string want;
    int wantConnections;  // after two calls
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
       "hello world", 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "hello", 1},
      // Neither length nor chunks: the body ends where the connection does.
      {"HTTP/1.1 200 OK\r\n\r\nuntil closed", true, "until closed", 2},
      // A kept-alive connection the server closed while it was idle is
      // replaced, not reported.
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, "ok", 2},
      // An interim answer comes before the real one.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", false, "done", 1},
  };
  for (const Case& c : cases) {
    TestServer server([&](const SeenRequest&) { return Reply{.raw = c.raw, .hangUp = c.hangUp}; });
    HttpClient http(direct());
    for (int i = 0; i < 2; ++i) {
      auto r = http.send(Context::background(), {.url = server.url()});
      ASSERT_TRUE(r) << c.raw << ": " << r.error().text();
      EXPECT_EQ(r->body, c.want) << c.raw;
    }
    EXPECT_EQ(server.connections(), c.wantConnections) << c.raw;
  }
}

TEST(HttpTransportTest, StalledBodyEndsWithTheContextOrTheLimit) {
  TestServer server([](const SeenRequest&) {
    return Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", .stall = true};
  });

  HttpClient http(direct());
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    server.waitForRequests(1);
    ctx.cancel();
  });
  auto r = http.send(ctx, {.url = server.url()});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Code::Canceled);

  HttpClientOptions o = direct();
  o.timeout = std::chrono::milliseconds(200);
  HttpClient limited(o);
  r = limited.send(Context::background(), {.url = server.url()});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  EXPECT_EQ(r.error().text(),
            "Get \"" + server.url() +
                "\": context deadline exceeded (Client.Timeout or context cancellation while reading body)");
}

TEST(HttpTransportTest, HttpProxiesGetAbsoluteFormOrATunnel) {
  TestServer proxy([](const SeenRequest& r) {
    return r.method == "CONNECT" ? Reply{.status = 403} : Reply{.status = 200, .headers = {}, .body = "via proxy"};
  });
  const std::string proxyUrl = "http://u:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  HttpClientOptions o;
  o.proxy = ProxyConfig(ProxyEnv{.httpProxy = proxyUrl, .httpsProxy = proxyUrl});
  HttpClient http(o);
  const std::string auth = "Basic dTpwQHNz";  // u:p@ss

  auto r = http.send(Context::background(), {.url = "http://upstream.invalid:8080/b?c=d"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "via proxy");

  r = http.send(Context::background(), {.url = "https://upstream.invalid/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"https://upstream.invalid/x\": Forbidden");

  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://upstream.invalid:8080/b?c=d");
  EXPECT_EQ(seen[0].header("Host"), "upstream.invalid:8080");
  EXPECT_EQ(seen[0].header("Proxy-Authorization"), auth);
  EXPECT_EQ(seen[1].method, "CONNECT");
  EXPECT_EQ(seen[1].target, "upstream.invalid:443");
  EXPECT_EQ(seen[1].header("Proxy-Authorization"), auth);
}

TEST(HttpTransportTest, Socks5ProxyResolvesTheNameItself) {
  TestServer upstream([](const SeenRequest&) { return Reply{.status = 200, .headers = {}, .body = "socks"}; });
  kelvo::testing::TestProxy socks({.kind = kelvo::testing::TestProxyOptions::Kind::Socks5, .socksAuth = true});
  HttpClientOptions o;
  o.proxy = ProxyConfig(ProxyEnv{.httpProxy = socks.url("me:p%40ss")});
  HttpClient http(o);
  const std::string name = "upstream.invalid:" + std::to_string(upstream.port());
  auto r = http.send(Context::background(), {.url = "http://" + name + "/x"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "socks");
  auto seen = socks.connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].credentials, "me:p@ss");
  EXPECT_EQ(seen[0].destination, name);
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0].header("Host"), name);
}

}  // namespace
}  // namespace kelvo::client
