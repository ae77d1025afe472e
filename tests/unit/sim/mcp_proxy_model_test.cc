// An MCP proxy addon's model, on a clock that moves only when the test says so.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/model/mcp_proxy_model.h"
#include "sim/model/world.h"

namespace kelvo::sim {
namespace {

using namespace std::chrono_literals;
namespace v1 = kelvo::v1;

// 2026-10-20T12:00:00Z
const TimePoint kStart = std::chrono::sys_days{std::chrono::year{2026} / 10 / 20} + 12h;

// Sets a value in each stdio setting, so an update that wrongly drops one shows up. Trust mode
// "review" makes the tools start as pending.
v1::MCPProxyUpstreamInput stdioInput(const std::string& name) {
  v1::MCPProxyUpstreamInput in;
  in.set_name(name);
  in.set_protocol("stdio");
  in.set_command("docs-server");
  in.add_args("--fast");
  in.set_working_directory("/srv");
  in.set_trust_mode("review");
  in.set_enabled(true);
  (*in.mutable_environment())["LEVEL"] = "debug";
  return in;
}

// The stored settings of an upstream, in one line.
std::string settings(const v1::MCPProxyUpstream& u) {
  // Fields are parted by bars and lists end each item with a comma, so an empty field still keeps
  // its place. For environment and headers only the names appear, as the message read here lists
  // names. The plain stdio input gives "stdio||docs-server|--fast,|/srv|review|on|LEVEL,|", with
  // the URL and the headers empty.
  std::string s = u.protocol() + "|" + u.url() + "|" + u.command() + "|";
  for (const auto& a : u.args()) s += a + ",";
  s += "|" + u.working_directory() + "|" + u.trust_mode() + "|" + (u.enabled() ? "on" : "off") + "|";
  for (const auto& n : u.environment_names()) s += n + ",";
  s += "|";
  for (const auto& n : u.header_names()) s += n + ",";
  return s;
}

class McpProxyModelTest : public ::testing::Test {
 protected:
  // Pairs the moment of a call with the time a connection takes. The default of 0 ms means an
  // upstream is connected as soon as it is created, so its tools are there for the next line.
  McpProxyTime at(std::chrono::milliseconds later = 0ms, std::chrono::milliseconds connect = 0ms) const {
    return {kStart + later, connect};
  }
  // An upstream "docs" whose tools are found, search and fetch approved,
  // and a bot "b1" whose profile allows all of them.
  void docsForBot() {
    // Each step needs the one before: tools exist only once the upstream is connected, and the
    // profile must name an upstream that is there. The other two tools, update and delete, stay
    // pending. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(m.createUpstream(stdioInput("docs"), at()));
    ASSERT_TRUE(m.reviewTools("docs", "approve", {"search", "fetch"}, at()));
    v1::MCPProxyProfile p;
    p.set_name("all-docs");
    p.add_upstream_names("docs");
    ASSERT_TRUE(m.createProfile(p, at()));
    ASSERT_TRUE(m.assignBot("all-docs", "b1", kStart));
  }
  // Returns an empty text when the upstream has no tool of that name.
  std::string toolHash(const std::string& upstream, const std::string& tool) {
    auto tools = m.tools(upstream, at()).value();
    for (const auto& t : tools)
      if (t.name() == tool) return t.hash();
    return "";
  }

  McpProxyModel m;
};

TEST_F(McpProxyModelTest, UpdateChangesOnlyTheFieldsPresent) {
  const std::string created = "stdio||docs-server|--fast,|/srv|review|on|LEVEL,|";
  struct Case {
    const char* why;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*edit)(v1::MCPProxyUpstreamInput&);
    std::string want;
  };
  // Presence decides, not the value: a text set to empty clears the stored one, while an unset
  // field keeps it. Lists and maps differ: given args replace the whole list, but environment
  // entries are merged, so removing one takes clear_environment. Changing the transport leaves the
  // old command and args stored.
  const Case cases[] = {
      {"nothing present keeps everything", [](auto&) {}, created},
      {"enabled=false alone", [](auto& in) { in.set_enabled(false); }, "stdio||docs-server|--fast,|/srv|review|off|LEVEL,|"},
      {"a present empty text clears", [](auto& in) { in.set_working_directory(""); },
       "stdio||docs-server|--fast,||review|on|LEVEL,|"},
      {"args given replace the stored ones", [](auto& in) { in.add_args("--slow"); },
       "stdio||docs-server|--slow,|/srv|review|on|LEVEL,|"},
      {"an entry is added beside the others", [](auto& in) { (*in.mutable_environment())["TOKEN"] = "${secret:t}"; },
       "stdio||docs-server|--fast,|/srv|review|on|LEVEL,TOKEN,|"},
      {"clear_environment removes", [](auto& in) { in.add_clear_environment("LEVEL"); },
       "stdio||docs-server|--fast,|/srv|review|on||"},
      {"a new transport", [](auto& in) {
         in.set_protocol("http");
         in.set_url("https://docs.example/mcp");
         (*in.mutable_headers())["Authorization"] = "Bearer x";
       },
       "http|https://docs.example/mcp|docs-server|--fast,|/srv|review|on|LEVEL,|Authorization,"},
  };
  for (const auto& c : cases) {
    // A new model for each case keeps the edits from adding up and makes the version count below
    // start at 1.
    McpProxyModel fresh;
    ASSERT_TRUE(fresh.createUpstream(stdioInput("docs"), at()));
    ASSERT_EQ(settings(fresh.upstream("docs", at()).value()), created);
    v1::MCPProxyUpstreamInput in;
    // The name only selects the upstream, so an input with nothing else set is an update without
    // changes.
    in.set_name("docs");
    c.edit(in);
    auto u = fresh.updateUpstream(in, at());
    ASSERT_TRUE(u) << c.why << ": " << u.error().text();
    EXPECT_EQ(settings(*u), c.want) << c.why;
    // A new model is at 1 and creating the upstream makes it 2. An update that leaves the settings
    // as they were must stay at 2; a real change gives 3.
    EXPECT_EQ(fresh.configVersion(), c.want == created ? 2 : 3) << c.why << ": only a change raises the version";
  }
}

TEST_F(McpProxyModelTest, UpstreamSettingsThatCannotWorkAreRefused) {
  ASSERT_TRUE(m.createUpstream(stdioInput("docs"), at()));
  struct Case {
    const char* why;
    void (*edit)(v1::MCPProxyUpstreamInput&);
    Code code;
  };
  // The checks apply to the stored settings with the update laid over them. Clearing the command
  // fails because the stored protocol is stdio, and switching to "sse" fails because no URL was
  // ever stored. The cases can share one model because a refused update leaves nothing behind.
  const Case cases[] = {
      {"unknown upstream", [](auto& in) { in.set_name("nope"); }, Code::NotFound},
      {"no name", [](auto& in) { in.set_name(""); }, Code::InvalidArgument},
      {"unknown protocol", [](auto& in) { in.set_protocol("ftp"); }, Code::InvalidArgument},
      {"stdio without a command", [](auto& in) { in.set_command(""); }, Code::InvalidArgument},
      {"an HTTP transport without a URL", [](auto& in) { in.set_protocol("sse"); }, Code::InvalidArgument},
      {"a URL that is not HTTP", [](auto& in) {
         in.set_protocol("http");
         in.set_url("ftp://x");
       },
       Code::InvalidArgument},
      {"unknown trust mode", [](auto& in) { in.set_trust_mode("yolo"); }, Code::InvalidArgument},
      {"a header both set and cleared", [](auto& in) {
         (*in.mutable_headers())["X-A"] = "1";
         in.add_clear_headers("X-A");
       },
       Code::InvalidArgument},
      {"a broken secret reference", [](auto& in) { (*in.mutable_environment())["T"] = "${secret:oops"; },
       Code::InvalidArgument},
  };
  for (const auto& c : cases) {
    v1::MCPProxyUpstreamInput in;
    in.set_name("docs");
    c.edit(in);
    auto u = m.updateUpstream(in, at());
    ASSERT_FALSE(u) << c.why;
    EXPECT_EQ(u.error().code(), c.code) << c.why << ": " << u.error().text();
  }
  EXPECT_EQ(settings(m.upstream("docs", at()).value()), "stdio||docs-server|--fast,|/srv|review|on|LEVEL,|")
      << "a refused update changes nothing";
  EXPECT_EQ(m.createUpstream(stdioInput("docs"), at()).error().code(), Code::AlreadyExists);
}

TEST_F(McpProxyModelTest, ControlVerbsAndConnectingTakeTime) {
  // Created at the start with 5 s to connect, so the upstream is still connecting in the answer to
  // its own creation.
  auto connecting = at(0ms, 5s);
  v1::MCPProxyUpstream u = m.createUpstream(stdioInput("docs"), connecting).value();
  EXPECT_TRUE(u.connecting());
  EXPECT_EQ(u.status(), "connecting");
  EXPECT_EQ(u.tool_count(), 0) << "tools are found once connected";
  // The connection is complete at exactly start plus 5 s, not only after it. The four tools are
  // search, fetch, update and delete.
  u = m.upstream("docs", at(5s, 5s)).value();
  EXPECT_TRUE(u.connected());
  EXPECT_EQ(u.tool_count(), 4);

  EXPECT_EQ(m.controlUpstream("docs", "quarantine", at(5s)).value().status(), "quarantined");
  EXPECT_EQ(m.controlUpstream("docs", "unquarantine", at(5s)).value().status(), "connected");
  // A restart goes through connecting again, here until 11 s. Disabling at 6 s cuts into that, and
  // the status is disabled at once.
  EXPECT_EQ(m.controlUpstream("docs", "restart", at(6s, 5s)).value().status(), "connecting");
  EXPECT_EQ(m.controlUpstream("docs", "disable", at(6s)).value().status(), "disabled");
  EXPECT_EQ(m.controlUpstream("docs", "refresh", at(6s)).error().code(), Code::FailedPrecondition)
      << "a disabled upstream cannot list its tools";
  // An unknown verb is a bad argument even though the upstream is disabled, while a known verb
  // that does not fit the state is a failed precondition.
  EXPECT_EQ(m.controlUpstream("docs", "reboot", at(6s)).error().code(), Code::InvalidArgument);
  int64_t before = m.configVersion();
  EXPECT_TRUE(m.controlUpstream("docs", "disable", at(6s)));
  EXPECT_EQ(m.configVersion(), before) << "disabling a disabled upstream changes nothing";
  // The default connection time of 0 makes the upstream connected as soon as it is enabled. With a
  // longer one it would have to connect first.
  EXPECT_EQ(m.controlUpstream("docs", "enable", at(7s)).value().status(), "connected");
}

TEST_F(McpProxyModelTest, SecretsAndPlainHeaderValuesNeverComeBack) {
  v1::MCPProxyUpstreamInput in;
  in.set_name("api");
  in.set_protocol("streamable-http");
  in.set_url("https://api.example/mcp");
  (*in.mutable_headers())["Authorization"] = "Bearer ${secret:api_token}";
  (*in.mutable_headers())["X-Api-Key"] = "plain-key-value";
  // A missing secret does not stop the creation. The upstream is stored in an error state that
  // names the secret, so the two can be set up in either order.
  v1::MCPProxyUpstream u = m.createUpstream(in, at()).value();
  EXPECT_EQ(u.status(), "error");
  EXPECT_EQ(u.error_code(), "secret_not_found");
  EXPECT_EQ(u.last_error(), "secret \"api_token\" is not set");

  v1::MCPProxySecretRef ref = m.putSecret("api_token", "hunter2-secret", at(1s)).value();
  EXPECT_EQ(ref.name(), "api_token");
  EXPECT_EQ(ref.reference(), "${secret:api_token}");
  // Nothing is sent to the upstream itself: storing the secret is enough to bring it out of the
  // error state.
  EXPECT_EQ(m.upstream("api", at(1s)).value().status(), "connected") << "the upstream connects with the secret";
  ASSERT_EQ(m.secrets().size(), 1u);

  // Covers the state JSON and the two messages. The plain header value must be absent just like
  // the secret, whereas the reference text has to survive, which the next check but one confirms.
  std::string everything = m.toJson().dump() + m.secrets()[0].DebugString() + m.upstream("api", at(1s))->DebugString();
  for (const char* value : {"hunter2-secret", "plain-key-value"})
    EXPECT_EQ(everything.find(value), std::string::npos) << value;
  EXPECT_NE(everything.find("Bearer ${secret:api_token}"), std::string::npos) << "a reference is kept as written";

  EXPECT_EQ(m.deleteSecret("api_token").error().code(), Code::FailedPrecondition) << "an upstream uses it";
  // An empty value is not a way to clear a secret; it is refused.
  EXPECT_EQ(m.putSecret("api_token", "", at()).error().code(), Code::InvalidArgument);
}

TEST_F(McpProxyModelTest, TokenValueOnlyAtCreateAndRotate) {
  ASSERT_TRUE(m.createUpstream(stdioInput("docs"), at()));
  v1::CreateMCPProxyTokenRequest req;
  req.set_name("ci");
  // Names the upstream created just above as the one this token may reach.
  req.add_allowed_upstream_names("docs");
  req.set_expires_in("never");
  auto created = m.createToken(req, kStart).value();
  ASSERT_FALSE(created.value.empty());
  // The stored prefix is the beginning of the value, so it lets a person recognise a token without
  // the record holding the rest.
  EXPECT_EQ(created.token.token_prefix(), created.value.substr(0, created.token.token_prefix().size()));
  EXPECT_EQ(created.token.permissions(0), "read") << "no tiers named: read only";
  EXPECT_EQ(m.useToken(created.value, kStart).value().name(), "ci");

  // The token keeps its name and gets a new value. The old one stops working at once, without a
  // period in which both are accepted.
  auto rotated = m.rotateToken("ci", kStart + 1s).value();
  EXPECT_NE(rotated.value, created.value);
  EXPECT_EQ(m.useToken(created.value, kStart + 2s).error().code(), Code::Unauthenticated) << "the old value is dead";
  // The time of use comes from the caller's clock value, here start plus 2 s, and is recorded on
  // the token.
  EXPECT_EQ(m.useToken(rotated.value, kStart + 2s).value().last_used_at(), rfc3339(kStart + 2s));

  std::string shown = m.token("ci").value().DebugString() + m.tokens()[0].DebugString() + m.toJson().dump();
  for (const auto& value : {created.value, rotated.value}) EXPECT_EQ(shown.find(value), std::string::npos);

  // Revoking marks the token and does not remove it. It can still be looked up, cannot be used or
  // rotated, and its name stays taken, so creating "ci" again fails.
  ASSERT_TRUE(m.revokeToken("ci"));
  EXPECT_TRUE(m.token("ci").value().revoked());
  EXPECT_EQ(m.useToken(rotated.value, kStart + 3s).error().code(), Code::Unauthenticated);
  EXPECT_EQ(m.rotateToken("ci", kStart + 3s).error().code(), Code::FailedPrecondition);
  EXPECT_EQ(m.createToken(req, kStart).error().code(), Code::AlreadyExists);
}

TEST_F(McpProxyModelTest, TokenLifetimeFromExpiresIn) {
  struct Case {
    std::string expires_in;
    std::optional<std::chrono::seconds> lifetime;  // nullopt: never expires
    bool ok = true;
  };
  // An empty text means the same as "never". Units can be combined, 1h30m being 90 minutes. A
  // number without a unit is refused, as are zero and negative durations, so a token cannot be
  // created already expired.
  const Case cases[] = {
      {"never", std::nullopt},       {"", std::nullopt},     {"24h", 24h},          {"1h30m", 90min},
      {"soon", std::nullopt, false}, {"0s", std::nullopt, false}, {"-1h", std::nullopt, false}, {"24", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    v1::CreateMCPProxyTokenRequest req;
    // A fresh name for each case, since a second token of the same name would be refused for that
    // reason.
    req.set_name("t" + std::to_string(n++));
    req.set_expires_in(c.expires_in);
    auto t = m.createToken(req, kStart);
    if (!c.ok) {
      ASSERT_FALSE(t) << c.expires_in;
      EXPECT_EQ(t.error().code(), Code::InvalidArgument);
      EXPECT_EQ(t.error().connectMessage(), "invalid expires_in \"" + c.expires_in +
                                                "\": use never or a positive duration such as 24h");
      continue;
    }
    ASSERT_TRUE(t) << c.expires_in << ": " << t.error().text();
    // No expiry shows as an empty text. With a lifetime it is the creation time plus that
    // lifetime, so "24h" gives noon on the following day.
    EXPECT_EQ(t->token.expires_at(), c.lifetime ? rfc3339(kStart + *c.lifetime) : "") << c.expires_in;
  }

  v1::CreateMCPProxyTokenRequest day;
  day.set_name("day");
  day.set_expires_in("24h");
  std::string value = m.createToken(day, kStart).value().value;
  // The moment of expiry itself no longer counts as valid: the token ends at exactly start plus 24
  // h.
  EXPECT_EQ(m.useToken(value, kStart + 24h).error().code(), Code::Unauthenticated) << "expired";
  // An expired token may still be rotated, unlike a revoked one. The new value made at 25 h runs
  // for another 24 h, to 49 h, so it works at 48 h.
  std::string renewed = m.rotateToken("day", kStart + 25h).value().value;
  EXPECT_TRUE(m.useToken(renewed, kStart + 48h)) << "a rotation starts the lifetime again";
}

TEST_F(McpProxyModelTest, ReviewApprovesOrBlocksAllNamedToolsOrNone) {
  ASSERT_TRUE(m.createUpstream(stdioInput("docs"), at()));
  // Writes each tool as name=status, with "!" if it is disabled, in the order the model lists
  // them. One comparison then covers all the tools, including those a review should leave alone.
  auto approvals = [&] {
    std::string s;
    auto tools = m.tools("docs", at()).value();
    for (const auto& t : tools)
      s += t.name() + "=" + t.approval_status() + (t.disabled() ? "!" : "") + " ";
    return s;
  };
  EXPECT_EQ(approvals(), "search=pending fetch=pending update=pending delete=pending ");
  // "search" exists but "nope" does not, and the whole request fails. The names must be checked
  // before the first tool is changed, or search would be approved by a refused call.
  EXPECT_EQ(m.reviewTools("docs", "approve", {"search", "nope"}, at()).error().code(), Code::NotFound);
  EXPECT_EQ(m.reviewTools("docs", "allow", {"search"}, at()).error().code(), Code::InvalidArgument);
  EXPECT_EQ(approvals(), "search=pending fetch=pending update=pending delete=pending ") << "nothing changed";

  // Naming a tool twice is harmless.
  ASSERT_TRUE(m.reviewTools("docs", "approve", {"search", "fetch", "search"}, at()));
  // Blocking also disables the tool, which is where the "!" comes from.
  ASSERT_TRUE(m.reviewTools("docs", "block", {"delete"}, at()));
  EXPECT_EQ(approvals(), "search=approved fetch=approved update=pending delete=blocked! ");

  // Moved to another server, the tools are defined anew: approvals no
  // longer hold, a block does.
  std::string before = toolHash("docs", "search");
  v1::MCPProxyUpstreamInput moved;
  moved.set_name("docs");
  // Only the command is present in the update, yet that is enough to give the tools new hashes.
  // Update was pending and stays so, since there was no approval to lose.
  moved.set_command("other-server");
  ASSERT_TRUE(m.updateUpstream(moved, at()));
  EXPECT_NE(toolHash("docs", "search"), before);
  EXPECT_EQ(approvals(), "search=changed fetch=changed update=pending delete=blocked! ");
}

TEST_F(McpProxyModelTest, ReadinessOfRequiredTools) {
  docsForBot();
  // The real hash, taken from the model, for the cases in which a pin has to match.
  const std::string hash = toolHash("docs", "search");
  struct Case {
    std::string id, pin;
    std::string status, reason;
    bool waitable;
  };
  // An empty pin accepts whatever definition the tool has now. The substr drops the seven
  // characters of "sha256:", and the pin matches with or without them. Only the unreviewed tool is
  // worth waiting for, as a review can still turn it ready; a wrong pin, an unknown name or an id
  // without its upstream part is final.
  const Case cases[] = {
      {"docs:search", "", "ready", "", false},
      {"docs:search", hash, "ready", "", false},
      {"docs:search", hash.substr(7), "ready", "", false},  // the hex alone
      {"docs:search", "sha256:0000", "mismatch", "pin_mismatch", false},
      {"docs:update", "", "pending", "approval_pending", true},
      {"docs:nope", "", "missing", "tool_not_found", false},
      {"wiki:search", "", "missing", "upstream_not_found", false},
      {"search", "", "invalid", "invalid_tool_id", false},
  };
  for (const auto& c : cases) {
    v1::MCPProxyRequiredTool want;
    want.set_id(c.id);
    want.set_pin_hash(c.pin);
    auto r = m.readiness("mcp", "b1", {want}, at());
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->response.tools_size(), 1);
    const auto& t = r->response.tools(0);
    EXPECT_EQ(t.status(), c.status) << c.id << "@" << c.pin;
    EXPECT_EQ(t.reason(), c.reason) << c.id << "@" << c.pin;
    // One required tool is asked for at a time, so the verdict follows directly from its status.
    EXPECT_EQ(r->response.verdict(), c.status == "ready" ? "ready" : "not_ready");
    EXPECT_EQ(r->worth_waiting, c.waitable) << c.id << "@" << c.pin;
  }

  v1::MCPProxyRequiredTool search;
  search.set_id("docs:search");
  // The same approved tool is refused for b2, which has no profile: approval of a tool and
  // permission for a bot are separate conditions.
  EXPECT_EQ(m.readiness("mcp", "b2", {search}, at())->response.tools(0).reason(), "not_assigned");
  // Restarted at 1 s with 5 s to connect, the upstream is connecting at 2 s and ready at 6 s.
  // Until then the check is worth waiting on. The approval survives the restart, because the
  // tool's definition has not changed.
  ASSERT_TRUE(m.controlUpstream("docs", "restart", at(1s, 5s)));
  auto r = m.readiness("mcp", "b1", {search}, at(2s, 5s)).value();
  EXPECT_EQ(r.response.tools(0).reason(), "upstream_connecting");
  EXPECT_TRUE(r.worth_waiting);
  EXPECT_EQ(m.readiness("mcp", "b1", {search}, at(6s, 5s))->response.verdict(), "ready");
}

TEST_F(McpProxyModelTest, ProfilesLimitWhatABotMayUse) {
  ASSERT_TRUE(m.createUpstream(stdioInput("docs"), at()));
  // Approves one tool more than the profile will allow, so the single tool found below is due to
  // the profile and not to the review.
  ASSERT_TRUE(m.reviewTools("docs", "approve", {"search", "fetch"}, at()));
  v1::MCPProxyProfile p;
  p.set_name("search-only");
  (*p.mutable_tools())["docs"].add_tool_names("search");
  EXPECT_EQ(m.createProfile(p, at()).value().effective_tool_count(), 1);
  auto a = m.assignBot("search-only", "b1", kStart).value();
  // The first assignment also creates a token for the bot, named "bot:" plus its id, whose access
  // profiles follow the assignments.
  EXPECT_EQ(a.token_name, "bot:b1");
  EXPECT_EQ(m.token("bot:b1").value().access_profiles(0), "search-only");

  auto access = m.effectiveAccess("b1", at());
  ASSERT_EQ(access.tools_size(), 1);
  EXPECT_EQ(access.tools(0).tool_name(), "search");
  EXPECT_EQ(access.tools(0).status(), "ready");
  // References block deletion from both sides: the bot holds the profile and the profile holds the
  // upstream. They have to be undone in that order, starting with the unassignment.
  EXPECT_EQ(m.deleteProfile("search-only").error().code(), Code::FailedPrecondition) << "a bot uses it";
  EXPECT_EQ(m.deleteUpstream("docs", at()).error().code(), Code::FailedPrecondition) << "a profile names it";

  ASSERT_TRUE(m.unassignBot("search-only", "b1"));
  EXPECT_EQ(m.token("bot:b1").error().code(), Code::NotFound) << "the last profile gone, the token goes";
  EXPECT_EQ(m.effectiveAccess("b1", at()).tools_size(), 0);
  // Succeeds now that no bot is assigned. The same call was refused a few lines above.
  EXPECT_TRUE(m.deleteProfile("search-only"));
}

TEST_F(McpProxyModelTest, StateFileKeepsEverythingButValues) {
  docsForBot();
  ASSERT_TRUE(m.putSecret("k", "v-secret", at()));
  v1::CreateMCPProxyTokenRequest req;
  req.set_name("ci");
  // One hour is long enough for the token to be valid when the loaded model checks it a second
  // later.
  req.set_expires_in("1h");
  std::string value = m.createToken(req, kStart).value().value;

  McpProxyModel loaded;
  // Loads into an empty model through text, as from a file. Equal JSON alone would not show that a
  // token can still be used, which is why the value is tried as well.
  auto load = loaded.loadJson(nlohmann::json::parse(m.toJson().dump()));
  ASSERT_TRUE(load) << load.error().text();
  EXPECT_EQ(loaded.toJson(), m.toJson());
  EXPECT_EQ(loaded.configVersion(), m.configVersion());
  EXPECT_EQ(loaded.useToken(value, kStart + 1s).value().name(), "ci") << "the digest still recognises the value";
  EXPECT_FALSE(loaded.loadJson(nlohmann::json{{"upstreams", {{{"tools", 1}}}}})) << "malformed";
}

TEST(McpProxyAddon, OnlyAnMcpProxyAddonHasTheModel) {
  SimClock clock = SimClock::manual(kStart);
  // Both times are zero and the clock is manual, so the addons below are usable as soon as they
  // are created.
  World world{clock, WorldOptions{.provision_time = 0ms, .delete_time = 0ms}};
  const User& dev = *world.users().byEmail(kDefaultUserEmail);
  // Returns the name the world gave the addon, which the lookups below take; the source only
  // selects its kind.
  auto addon = [&](const char* source) {
    v1::CreateAddonRequest req;
    req.set_source_ref(source);
    return world.createAddon(dev, req).value().meta().name();
  };
  std::string mcp = addon("mcpproxy"), git = addon("git-proxy");
  // The lookup is by name and checks the kind, so the same call answers in three ways: the model,
  // a failed precondition for the Git proxy, and not found for a name nobody has.
  EXPECT_TRUE(world.addonModel<McpProxyModel>(dev, mcp));
  auto other = world.addonModel<McpProxyModel>(dev, git);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), Code::FailedPrecondition);
  EXPECT_EQ(other.error().connectMessage(), "addon \"" + git + "\" is not an MCP proxy");
  EXPECT_EQ(world.addonModel<McpProxyModel>(dev, "nope").error().code(), Code::NotFound);
}

}  // namespace
}  // namespace kelvo::sim
