#pragma once
// An MCP proxy addon's own state: the upstream MCP servers it fronts, the
// tools it discovered on each, write-only secrets that upstream headers and
// environment values refer to, limited-tool profiles, scoped tokens, and the
// profiles assigned to each bot's managed token.
//
// Time matters here. An upstream that is created, enabled, restarted, given
// a new transport or one of its secrets is connecting for the platform's
// upstream connect time and discovers its tools once connected; tokens
// expire. Every call therefore says when it happens (McpProxyTime) and the
// model first catches up with that moment, as World::settle does for
// installs.
//
// Every change raises config_version, which the caller returns in the
// mutation's metadata; a call that changes nothing leaves it alone.
//
// Secret values and token values are kept only as SHA-256 digests, so
// neither a response, the state file nor the control API can hand one back.
// A plain header or environment value may be a credential as well and is
// kept the same way; a value that refers to secrets ("${secret:NAME}") is
// kept as written.
//
// Bots are named by the caller, which has checked that the bot exists.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "kelvo/v1/api.pb.h"
#include "sim/model/addon_kind_model.h"
#include "sim/model/clock.h"

namespace kelvo::sim {

// The moment of a call, and how long an upstream takes to connect.
struct McpProxyTime {
  TimePoint now;
  std::chrono::milliseconds connect_time{0};
};

class McpProxyModel : public AddonKindModel {
 public:
  static constexpr const char* kSource = "mcpproxy";
  static constexpr const char* kKind = "an MCP proxy";

  int64_t configVersion() const { return config_version_; }

  // Upstreams, in the order they were created.
  std::vector<kelvo::v1::MCPProxyUpstream> upstreams(const McpProxyTime& t);
  Result<kelvo::v1::MCPProxyUpstream> upstream(const std::string& name, const McpProxyTime& t);
  // Every optional field of the input counts; an absent one takes its default.
  Result<kelvo::v1::MCPProxyUpstream> createUpstream(const kelvo::v1::MCPProxyUpstreamInput& in,
                                                     const McpProxyTime& t);
  // An absent optional field keeps the stored value and a present one
  // replaces it (an empty text clears it); args replace the stored ones when
  // any are given; header and environment entries are set one by one and the
  // names in clear_headers and clear_environment removed.
  Result<kelvo::v1::MCPProxyUpstream> updateUpstream(const kelvo::v1::MCPProxyUpstreamInput& in,
                                                     const McpProxyTime& t);
  // Refused while a profile or a live token names the upstream.
  Result<void> deleteUpstream(const std::string& name, const McpProxyTime& t);
  // "enable", "disable", "restart", "refresh", "quarantine" or "unquarantine".
  Result<kelvo::v1::MCPProxyUpstream> controlUpstream(const std::string& name, const std::string& action,
                                                      const McpProxyTime& t);

  // The tools discovered on an upstream, and their review: "approve" or
  // "block" every named tool, all or nothing.
  Result<std::vector<kelvo::v1::MCPProxyTool>> tools(const std::string& upstream, const McpProxyTime& t);
  Result<void> reviewTools(const std::string& upstream, const std::string& action,
                           const std::vector<std::string>& tool_names, const McpProxyTime& t);

  // Write-only secrets: a put creates or replaces; only the reference comes
  // back. A delete is refused while an upstream refers to the secret.
  std::vector<kelvo::v1::MCPProxySecretRef> secrets() const;
  Result<kelvo::v1::MCPProxySecretRef> putSecret(const std::string& name, const std::string& value,
                                                 const McpProxyTime& t);
  Result<void> deleteSecret(const std::string& name);

  // Limited-tool profiles. An upstream named in upstream_names without an
  // entry in tools allows all of its tools; an entry in tools allows only
  // the tools it lists (and the upstream with them).
  std::vector<kelvo::v1::MCPProxyProfile> profiles(const McpProxyTime& t);
  Result<kelvo::v1::MCPProxyProfile> profile(const std::string& name, const McpProxyTime& t);
  Result<kelvo::v1::MCPProxyProfile> createProfile(const kelvo::v1::MCPProxyProfile& p, const McpProxyTime& t);
  Result<kelvo::v1::MCPProxyProfile> updateProfile(const kelvo::v1::MCPProxyProfile& p, const McpProxyTime& t);
  // Refused while a bot or a live token uses the profile.
  Result<void> deleteProfile(const std::string& name);

  // Scoped tokens. The value exists only in the IssuedToken of a create or a
  // rotation; a rotation replaces it (the old one stops working) and starts
  // the token's lifetime again.
  struct IssuedToken {
    kelvo::v1::MCPProxyToken token;
    std::string value;
  };
  std::vector<kelvo::v1::MCPProxyToken> tokens() const;
  Result<kelvo::v1::MCPProxyToken> token(const std::string& name) const;
  // expires_in is "never" (or empty) or a positive Go duration such as "24h".
  Result<IssuedToken> createToken(const kelvo::v1::CreateMCPProxyTokenRequest& req, TimePoint now);
  Result<IssuedToken> rotateToken(const std::string& name, TimePoint now);
  // Revoking a revoked token changes nothing.
  Result<void> revokeToken(const std::string& name);
  // What the proxy does with a token a client presents: the token it
  // belongs to when it may be used now (marked used), else unauthenticated.
  Result<kelvo::v1::MCPProxyToken> useToken(const std::string& value, TimePoint now);

  // Bot assignments. The first profile assigned to a bot gives it a managed
  // token ("bot:<bot>"), whose value only the platform holds; unassigning
  // the last one removes the token. Assigning an assigned profile, or
  // unassigning one that is not, changes nothing.
  struct Assignment {
    std::vector<std::string> profile_names;
    std::string token_name;
  };
  Result<Assignment> assignBot(const std::string& profile, const std::string& bot, TimePoint now);
  Result<void> unassignBot(const std::string& profile, const std::string& bot);

  // What a bot may use: its profiles, token, upstreams and each tool's state.
  kelvo::v1::GetMCPProxyEffectiveAccessResponse effectiveAccess(const std::string& bot, const McpProxyTime& t);
  // Whether the tools a bot requires ("UPSTREAM:TOOL", optionally pinned to
  // a hash) are ready now. worth_waiting is set when some are not but each
  // of those waits on something under way (an upstream connecting, a tool
  // awaiting review) rather than on a refusal, so that asking again later
  // may find it ready. `addon` names the addon in the remediation hints.
  // checked_at and waited_ms are the caller's.
  struct Readiness {
    kelvo::v1::CheckMCPProxyReadinessResponse response;
    bool worth_waiting = false;
  };
  Result<Readiness> readiness(const std::string& addon, const std::string& bot,
                              const std::vector<kelvo::v1::MCPProxyRequiredTool>& required, const McpProxyTime& t);

  nlohmann::json toJson() const;
  Result<void> loadJson(const nlohmann::json& j);

 private:
  struct Tool {
    std::string name;
    std::string description;
    std::string tier;  // read, write or destructive
    std::string hash;
    std::string approval;  // pending, approved, blocked, or changed (approved, then redefined)
  };
  struct Upstream {
    std::string name, protocol, url, command, working_directory, trust_mode;
    std::vector<std::string> args;
    bool enabled = true;
    bool quarantined = false;
    std::map<std::string, std::string> headers;      // name -> as kept (see above)
    std::map<std::string, std::string> environment;  // the same
    TimePoint created_at;
    TimePoint connecting_until;
    std::optional<TimePoint> restarted_at, refreshed_at;
    bool discovery_due = true;  // the tools are listed again once connected
    std::vector<Tool> tools;
  };
  struct Secret {
    std::string digest;
    TimePoint created_at, updated_at;
  };
  struct Token {
    kelvo::v1::MCPProxyToken meta;
    std::string digest;
    std::optional<std::chrono::milliseconds> lifetime;  // none: never expires
    std::string bot;                                    // set for a bot's managed token
  };
  struct BotAccess {
    std::vector<std::string> profiles;
    std::string token;
  };
  // How an upstream's connection stands at a moment.
  struct Link {
    bool connected = false;
    bool connecting = false;
    std::string status, error_code, last_error;
  };
  // One tool as the proxy would serve it to a bot allowed to use it.
  struct ToolState {
    std::string status, reason, action, detail, remediation;
    bool retryable = false;
    const Tool* tool = nullptr;  // null when not discovered
  };
  // Upstream name -> the tools allowed on it (nullopt: all of them).
  using Allowance = std::map<std::string, std::optional<std::vector<std::string>>>;

  void settle(const McpProxyTime& t);
  void discover(Upstream& u);
  void reconnect(Upstream& u, const McpProxyTime& t);
  Result<Upstream*> findUpstream(const std::string& name);
  Result<kelvo::v1::MCPProxyProfile*> findProfile(const std::string& name);
  Result<Token*> findToken(const std::string& name);
  std::vector<std::string> missingSecrets(const Upstream& u) const;
  Link link(const Upstream& u, TimePoint now) const;
  kelvo::v1::MCPProxyUpstream view(const Upstream& u, TimePoint now) const;
  kelvo::v1::MCPProxyTool toolView(const Upstream& u, const Tool& tool) const;
  ToolState toolState(const std::string& addon, const Upstream& u, const std::string& tool, TimePoint now) const;
  Result<kelvo::v1::MCPProxyProfile> checkedProfile(const kelvo::v1::MCPProxyProfile& in) const;
  kelvo::v1::MCPProxyProfile profileView(const kelvo::v1::MCPProxyProfile& p) const;
  Allowance allowance(const std::vector<std::string>& profile_names) const;
  std::string issue(Token& tok, TimePoint now);
  void changed() { ++config_version_; }

  std::vector<Upstream> upstreams_;
  std::map<std::string, Secret> secrets_;
  std::vector<kelvo::v1::MCPProxyProfile> profiles_;
  std::vector<Token> tokens_;
  std::map<std::string, BotAccess> bots_;
  int64_t config_version_ = 1;
};

}  // namespace kelvo::sim
