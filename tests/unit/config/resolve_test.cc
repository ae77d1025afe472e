// Which context, base URL and tokens a command runs with.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/build_info.h"
#include "env_guard.h"

namespace kelvo::config {
namespace {

const Time kExpiry(std::chrono::sys_days(std::chrono::year(2030) / 1 / 2), 3600);

Config fixture() {
  Config c;
  c.CurrentContext = "prod";
  c.Clusters = {{"dev", {"http://dev.local/"}}, {"prod", {"https://prod"}}, {"blank", {""}}, {"env", {"http://file-env"}}};
  c.Contexts = {{"dev", {"dev", "dev"}},
                {"prod", {"prod", "produser"}},
                {"orphan", {"nocluster", "nouser"}},
                {"blank", {"blank", "dev"}},
                {"env", {"env", "dev"}}};
  c.Users = {{"dev", {"t-dev", "r-dev", kExpiry}}, {"produser", {"t-prod", "", Time()}}};
  return c;
}

struct Want {
  std::string name;
  std::string baseURL;
  std::string token;
  std::string refresh;
  Time expiry;
};

struct Case {
  const char* what;
  std::string name;
  std::string baseURL;
  std::vector<std::pair<const char*, std::string>> env;
  std::optional<Want> want;  // nullopt: resolution fails
  std::string err;
  bool emptyConfig = false;
};

TEST(ResolveContext, Precedence) {
  const std::string builtIn = buildinfo::kDefaultBaseURL;
  const std::string builtInName = DefaultContextName(builtIn);
  const Case cases[] = {
      {"token in env replaces the file, even a context called env", "dev", "", {{"KELVO_TOKEN", "  tok \n"}},
       Want{"env", builtIn, "tok", "", Time()}},
      {"token in env with a flag base URL", "", "http://flag/", {{"KELVO_TOKEN", "tok"}, {"KELVO_BASE_URL", "http://e"}},
       Want{"env", "http://flag", "tok", "", Time()}},
      {"token in env with the env base URL", "", "", {{"KELVO_TOKEN", "tok"}, {"KELVO_BASE_URL", "http://e/"}},
       Want{"env", "http://e", "tok", "", Time()}},
      {"blank token is ignored", "", "", {{"KELVO_TOKEN", " \t "}}, Want{"prod", "https://prod", "t-prod", "", Time()}},
      {"current context", "", "", {}, Want{"prod", "https://prod", "t-prod", "", Time()}},
      {"KELVO_CONTEXT over current; stored server as stored", "", "", {{"KELVO_CONTEXT", "dev"}},
       Want{"dev", "http://dev.local/", "t-dev", "r-dev", kExpiry}},
      {"argument (trimmed) over KELVO_CONTEXT", " dev ", "", {{"KELVO_CONTEXT", "prod"}},
       Want{"dev", "http://dev.local/", "t-dev", "r-dev", kExpiry}},
      {"flag base URL replaces the stored server", "dev", "http://flag//", {},
       Want{"dev", "http://flag", "t-dev", "r-dev", kExpiry}},
      {"blank flag base URL still replaces it, by the environment", "dev", "  ", {{"KELVO_BASE_URL", "http://e"}},
       Want{"dev", "http://e", "t-dev", "r-dev", kExpiry}},
      {"stored server wins over KELVO_BASE_URL", "dev", "", {{"KELVO_BASE_URL", "http://e"}},
       Want{"dev", "http://dev.local/", "t-dev", "r-dev", kExpiry}},
      {"empty stored server uses KELVO_BASE_URL", "blank", "", {{"KELVO_BASE_URL", "http://e/"}},
       Want{"blank", "http://e", "t-dev", "r-dev", kExpiry}},
      {"missing cluster and user entries", "orphan", "", {{"KELVO_DEFAULT_BASE_URL", "http://d"}},
       Want{"orphan", "http://d", "", "", Time()}},
      {"unknown context without base URL fails", "missing", "", {}, std::nullopt,
       "context \"missing\" not found; run `kelvo auth login --context missing` first"},
      {"unknown context with base URL resolves without tokens", "missing", "http://x/", {},
       Want{"missing", "http://x", "", "", Time()}},
      {"empty file: derived name fails", "", "", {}, std::nullopt,
       "context \"" + builtInName + "\" not found; run `kelvo auth login --context " + builtInName + "` first", true},
      {"empty file: derived from the flag base URL", "", "https://h:8443/", {}, Want{"h:8443", "https://h:8443", "", "", Time()},
       "", true},
      {"empty file: derived from KELVO_BASE_URL", "", "", {{"KELVO_BASE_URL", "http://e:1"}}, std::nullopt,
       "context \"e:1\" not found; run `kelvo auth login --context e:1` first", true},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    Config cfg = c.emptyConfig ? Config() : fixture();
    auto got = cfg.ResolveContext(c.name, c.baseURL);
    if (!c.want) {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error().text(), c.err) << c.what;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().text();
    const auto& [name, rc] = *got;
    EXPECT_EQ(name, c.want->name) << c.what;
    EXPECT_EQ(rc.Name, c.want->name) << c.what;
    EXPECT_EQ(rc.BaseURL, c.want->baseURL) << c.what;
    EXPECT_EQ(rc.AccessToken, c.want->token) << c.what;
    EXPECT_EQ(rc.RefreshToken, c.want->refresh) << c.what;
    EXPECT_EQ(rc.Expiry, c.want->expiry) << c.what;
  }
}

TEST(ResolveContext, FirstContextWhenNoneIsCurrent) {
  testing::EnvGuard env;
  Config cfg = fixture();
  cfg.CurrentContext = "";
  auto got = cfg.ResolveContext("", "");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, "dev");
}

}  // namespace
}  // namespace kelvo::config
