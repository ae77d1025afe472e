// kelvo against kelvo-sim serving HTTPS and WSS with a certificate from a
// throwaway CA made here: every road to the service (the sign-in endpoints,
// a token refresh, a call, the remote shell's WebSocket) refuses it until
// that CA is trusted through SSL_CERT_FILE or SSL_CERT_DIR, and refuses a
// certificate the CA issued for another host name even then.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/test_proxy.h"
#include "support/tls_fixture.h"

namespace {

using kelvo::testing::IssuedCert;
using kelvo::testing::ProcResult;
using kelvo::testing::SimProcess;
using kelvo::testing::TempDir;
using kelvo::testing::TestCa;
using Env = std::map<std::string, std::string>;

class Tls : public ::testing::Test {
 protected:
  // A token lifetime under the refresh margin makes every command refresh
  // first, so each one also goes through the token endpoint.
  SimProcess serve(const IssuedCert& leaf) {
    return SimProcess({"--tls-cert", leaf.cert, "--tls-key", leaf.key, "--auto-approve", "--provision-time", "0s",
                       "--token-ttl", "20s"});
  }

  ProcResult kelvo(std::vector<std::string> args, Env extra = {}, const std::string& input = "") {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    Env env = {{"HOME", home_.str()}, {"BROWSER", "/bin/true"}};
    env.insert(extra.begin(), extra.end());
    return kelvo::testing::runProcess({.argv = args, .env = env, .input = input});
  }

  std::string savedAccessToken() {
    auto cfg = kelvo::config::LoadConfig(home_.str(".config/kelvo/config.yaml"));
    EXPECT_TRUE(cfg) << cfg.error().text();
    return cfg && cfg->Users.size() == 1 ? cfg->Users[0].user.Token : "";
  }

  TempDir home_;
  TempDir pki_;
  TestCa ca_{pki_.path()};
  const Env trusted_ = {{"SSL_CERT_FILE", ca_.certFile()}};
};

// One line on standard error naming the failed certificate check, and
// status 1.
void expectCertificateRefusal(const ProcResult& r, const std::string& why) {
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find("tls: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
}

TEST_F(Tls, ThePrivateCaIsTrustedOnlyWhenGiven) {
  SimProcess sim = serve(ca_.issue("sim", {"DNS:localhost", "IP:127.0.0.1"}));
  const std::string url = sim.baseUrl();
  ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
  const std::string unknown = "certificate verify failed: unable to get local issuer certificate";

  // Not trusted: the device and the pasted-code sign-ins stop at the first
  // request, nothing is saved.
  expectCertificateRefusal(kelvo({"auth", "login", "--base-url", url}), unknown);
  expectCertificateRefusal(kelvo({"auth", "login", "--manual", "--no-browser", "--base-url", url}, {}, "code\n"),
                           unknown);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config")) << "nothing may be saved";

  // Trusted: sign-in, a call that refreshes first, a bot to open a shell in.
  ProcResult login = kelvo({"auth", "login", "--base-url", url}, trusted_);
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string firstToken = savedAccessToken();
  ASSERT_EQ(kelvo({"bot", "create", "--name", "b1"}, trusted_).status, 0);
  EXPECT_NE(savedAccessToken(), firstToken) << "the refresh went through the token endpoint";

  // The same saved sign-in, the CA trusted in each way and not at all.
  const std::vector<std::pair<std::string, Env>> trusts = {
      {"SSL_CERT_FILE", trusted_}, {"SSL_CERT_DIR", {{"SSL_CERT_DIR", ca_.hashedDir()}}}};
  for (const auto& [how, env] : trusts) {
    SCOPED_TRACE(how);
    ProcResult list = kelvo({"bot", "list", "-o", "table"}, env);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("b1"), std::string::npos) << list.out;
    ProcResult shell = kelvo({"bot", "shell", "b1", "--", "echo", "hi"}, env);
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(shell.out, "hi\n");
  }
  const std::string tokenBefore = savedAccessToken();
  expectCertificateRefusal(kelvo({"bot", "list"}), unknown);
  expectCertificateRefusal(kelvo({"bot", "shell", "b1", "--", "echo", "hi"}), unknown);
  EXPECT_EQ(savedAccessToken(), tokenBefore) << "no refresh can have been made";

  // The certificate names localhost too.
  ProcResult byName = kelvo({"--base-url", "https://localhost:" + std::to_string(sim.port()), "bot", "list"}, trusted_);
  EXPECT_EQ(byName.status, 0) << byName.err;
}

TEST_F(Tls, ACertificateForAnotherHostIsRefusedEvenFromATrustedCa) {
  SimProcess sim = serve(ca_.issue("other", {"DNS:other.example"}));
  Env env = trusted_;
  env["KELVO_BASE_URL"] = sim.baseUrl();
  env["KELVO_TOKEN"] = "kat_any";  // never sent: the handshake fails first
  const std::string mismatch = "certificate verify failed: IP address mismatch";
  expectCertificateRefusal(kelvo({"auth", "login", "--base-url", sim.baseUrl()}, trusted_), mismatch);
  expectCertificateRefusal(kelvo({"bot", "list"}, env), mismatch);
  expectCertificateRefusal(kelvo({"bot", "shell", "b1", "--", "echo", "hi"}, env), mismatch);
}

// Through an http proxy, TLS runs inside the CONNECT tunnel end to end:
// the proxy relays bytes it cannot read, and the certificate is checked
// for the service's name, not the proxy's. A proxy that sends anything
// after its answer to CONNECT is refused before any TLS byte is taken.
TEST_F(Tls, HttpsGoesThroughAConnectTunnel) {
  SimProcess sim = serve(ca_.issue("sim", {"DNS:sim.test"}));
  kelvo::testing::TestProxy proxy({});
  const std::string url = "https://sim.test:" + std::to_string(sim.port());  // a name only the proxy resolves
  Env env = trusted_;
  env["HTTPS_PROXY"] = proxy.url();
  ProcResult login = kelvo({"auth", "login", "--base-url", url}, env);
  ASSERT_EQ(login.status, 0) << login.err;
  ProcResult list = kelvo({"bot", "list"}, env);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "{}\n");
  ASSERT_TRUE(proxy.waitIdle());
  auto through = proxy.connections();
  ASSERT_GE(through.size(), 2u) << "the sign-in's and the call's";
  for (const auto& c : through) {
    EXPECT_EQ(c.destination, "sim.test:" + std::to_string(sim.port()));
    EXPECT_TRUE(c.head.starts_with("CONNECT sim.test:" + std::to_string(sim.port()) + " HTTP/1.1\r\n")) << c.head;
    EXPECT_GT(c.up, 0u);
    EXPECT_GT(c.down, 0u);
  }

  kelvo::testing::TestProxy chatty({.answer = "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x01"});
  env["HTTPS_PROXY"] = chatty.url();
  ProcResult refused = kelvo({"bot", "list"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "unavailable: Post \"" + url +
                             "/kelvo.v1.KelvoService/ListBots\": proxy: unexpected data after the CONNECT answer\n");
}

}  // namespace
