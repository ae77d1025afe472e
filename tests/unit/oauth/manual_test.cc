// The pasted-code login up to the code exchange: what it prints and how it
// reads the answer. The exchange itself runs end to end against kelvo-sim.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "oauth/login.h"

namespace kelvo::oauth {
namespace {

TEST(LoginWithPastedCode, PromptsAndRejectsMissingCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {"abc", "EOF"},  // the input ended before a line end
      {"\n", "no authorization code provided"},
      {"   \n", "no authorization code provided"},
      {"http://127.0.0.1:38080/oauth2/callback?code=&state=x\n", "no authorization code provided"},
  };
  for (const auto& [input, want] : cases) {
    std::istringstream in(input);
    std::ostringstream out;
    auto tok = LoginWithPastedCode(Context::background(), "http://h/", in, out, /*noBrowser=*/true);
    ASSERT_FALSE(tok) << input;
    EXPECT_EQ(tok.error().text(), want) << input;

    const std::string printed = out.str();
    const std::string head = "Open the following URL to authenticate:\nhttp://h/_auth/hydra/oauth2/auth?client_id=kelvo-cli&";
    EXPECT_TRUE(printed.starts_with(head)) << printed;
    EXPECT_NE(printed.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A38080%2Foauth2%2Fcallback&"), std::string::npos);
    EXPECT_TRUE(printed.ends_with("\n\nEnter authorization code or full redirect URL: ")) << printed;
  }
}

}  // namespace
}  // namespace kelvo::oauth
