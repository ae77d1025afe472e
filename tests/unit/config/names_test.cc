// Context names derived from base URLs, the effective base URL, and where
// the configuration file lives.
#include <gtest/gtest.h>

#include "config/config.h"
#include "core/build_info.h"
#include "env_guard.h"

namespace kelvo::config {
namespace {

TEST(DefaultContextName, DerivesFromBaseURL) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  https://api.kelvo.dev:443/ \n", "api.kelvo.dev:443"},
      {"http://localhost:8470/v1/", "localhost:8470/v1"},
      {"https://host//", "host/"},  // only one trailing slash goes
      {"https://", "default"},
      {"", "default"},
      {"   ", "default"},
      {"HTTPS://Host", "HTTPS://Host"},  // case-sensitive
      {"https://http://x", "x"},         // each scheme once, https first
      {"https://https://x", "https://x"},
      {"\xC2\xA0host\xE2\x80\x83", "host"},  // Unicode blanks trimmed too
      // A password in the URL never becomes a name that is printed and typed.
      {"http://user:pw@host:8470/", "host:8470"},
      {"https://user@host/a@b", "host/a@b"},  // an "@" in the path is no user
      {"https://u:p@ss@host", "host"},        // the last "@" of the authority ends it
      {"user:pw@host", "host"},
      {"ftp://u:p@host", "ftp://host"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultContextName(c.in), c.want) << c.in;
}

TEST(ResolveBaseURL, ArgumentThenEnvironmentThenBuiltIn) {
  struct Case {
    const char* arg;
    const char* baseEnv;     // KELVO_BASE_URL, nullptr: unset
    const char* defaultEnv;  // KELVO_DEFAULT_BASE_URL
    std::string want;
  } cases[] = {
      {" http://a/// ", "http://env", "http://def", "http://a"},
      {"", "http://env/", "http://def", "http://env"},
      {"   ", "http://env", nullptr, "http://env"},
      {"", "", "http://def//", "http://def"},
      {"", nullptr, nullptr, buildinfo::kDefaultBaseURL},
      // Variables are taken as set: blanks are not trimmed.
      {"", " http://env ", nullptr, " http://env "},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    if (c.baseEnv) env.set("KELVO_BASE_URL", c.baseEnv);
    if (c.defaultEnv) env.set("KELVO_DEFAULT_BASE_URL", c.defaultEnv);
    EXPECT_EQ(ResolveBaseURL(c.arg), c.want) << "arg=" << c.arg;
  }
}

TEST(DefaultConfigPath, FirstRuleThatApplies) {
  struct Case {
    const char* kelvoConfig;
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"rel/../my.yaml", "/xdg", "/home/u", "rel/../my.yaml"},  // used as it is
      {"", "/xdg/conf/", "/home/u", "/xdg/conf/kelvo/config.yaml"},
      {nullptr, "/a/./b/../c", "/home/u", "/a/c/kelvo/config.yaml"},
      {nullptr, "", "/home/u/", "/home/u/.config/kelvo/config.yaml"},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    if (c.kelvoConfig) env.set("KELVO_CONFIG", c.kelvoConfig);
    if (c.xdg) env.set("XDG_CONFIG_HOME", c.xdg);
    if (c.home) env.set("HOME", c.home);
    EXPECT_EQ(DefaultConfigPath(), c.want);
  }
}

TEST(DefaultConfigPath, WithoutHomeUsesTheAccountsHomeDirectory) {
  testing::EnvGuard env;
  EXPECT_TRUE(DefaultConfigPath().ends_with("/.config/kelvo/config.yaml")) << DefaultConfigPath();
}

}  // namespace
}  // namespace kelvo::config
