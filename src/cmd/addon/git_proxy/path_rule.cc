// `kelvo addon git-proxy path-rule`: the repository path rules under each
// credential, which grant access profiles read or read-write access.

#include <utility>

#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/addon/help_items.h"
#include "cmd/command_row.h"
#include "core/quote.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// A bad grant ends the command before the configuration is even read.
template <typename Req>
Result<void> grantsIntoRule(RowCall& call) {
  // The whole list is parsed before the request is touched, so one bad value among several leaves
  // no partial set of grants behind. With no --grant at all the list is empty and the hook
  // succeeds.
  TRY(auto grants, parseGitProxyGrants(call.flags.strings("grant")));
  // Grants are appended in command-line order, and mutable_path_rule() creates the rule message if
  // no flag has done so yet. On an update the grants given replace the stored ones, so leaving out
  // --grant sends a rule without grants rather than keeping the old ones.
  for (auto& g : grants) *call.req<Req>().mutable_path_rule()->add_grants() = std::move(g);
  return {};
}

// Shared by "create" and "update", so both accept the same rule fields. Each call builds a new
// vector, which lets the update add its version flag without "create" gaining one.
std::vector<FlagRow> ruleFlags() {
  // --path and --pattern-type are bound directly to the rule, but --grant has no .to(): one value
  // such as "developers=read" has to become two fields, which grantsIntoRule takes care of. As
  // "exact" is the default, updating a regex rule without repeating "--pattern-type regex" sends
  // it as an exact rule.
  return {flagString("path", "", "repository path or regex").to("path_rule.path_pattern").required(),
          flagString("pattern-type", "exact", "pattern type: exact or regex")
              .to("path_rule.pattern_type")
              .completes(valuesOf({"exact", "regex"})),
          flagStrings("grant", "profile grant as PROFILE_ID=read or PROFILE_ID=read-write")};
}

}  // namespace

// Checks the form of each value but not whether the profile exists, and stops at the first bad
// one. Repeated profiles are not merged: "developers=read" and "developers=read-write" together
// give two grants.
Result<std::vector<v1::GitProxyPathGrant>> parseGitProxyGrants(const std::vector<std::string>& values) {
  std::vector<v1::GitProxyPathGrant> grants;
  for (const std::string& v : values) {
    // For "developers=read" this is 9, leaving "developers" before it and "read" after it. A
    // second "=" falls into the access part, so "a=b=read" yields "b=read" and is refused; a
    // profile ID containing "=" cannot be written here.
    size_t eq = v.find('=');
    // The test for npos has to come before the addition: npos + 1 wraps round to 0, and substr(0)
    // would take the whole value as the access.
    std::string access = eq == std::string::npos ? "" : v.substr(eq + 1);
    // Three cases fail: no "=" at all ("developers"), an empty profile ID ("=read"), and an access
    // other than the two exact words. The last covers "developers=", "developers=Read" and
    // "developers= read", since neither case nor spaces are adjusted.
    if (eq == std::string::npos || eq == 0 || (access != "read" && access != "read-write"))
      return fail("invalid grant " + goQuote(v) + ": use PROFILE_ID=read or PROFILE_ID=read-write");
    // The entry is added only once the value has passed, so the list never holds a half-filled
    // grant. The reference is used within this pass alone, because a later emplace_back may move
    // the elements.
    v1::GitProxyPathGrant& g = grants.emplace_back();
    g.set_repo_access_profile_id(v.substr(0, eq));
    // Moving is fine here, as access was last read in the check above.
    g.set_access(std::move(access));
  }
  return grants;
}

// Builds the rule commands; "repository" and "rule" are accepted as other names for the group.
// "create" and "update" run grantsIntoRule in .before, each with its own request type, which must
// match the procedure in the same row.
cli::Command newGitProxyPathRuleCmd(const CommandEnv& env) {
  cli::Command group{.use = "path-rule", .aliases = {"repository", "rule"}, .short_ = "Manage repository path rules"};
  // Needs a name of its own because a flag is appended before the table is built; the "update" row
  // then moves it in, so it must not be read after that.
  std::vector<FlagRow> updateFlags = ruleFlags();
  // The version sits inside path_rule because an update sends the rule itself. "delete" sends no
  // rule, and binds the same flag to the top-level version.
  updateFlags.push_back(expectedVersion("rule", "path_rule.version"));
  // A rule is addressed through its credential, so the credential ID comes before the rule ID
  // throughout. The third word of "update" goes to path_rule.id, while "get" and "delete" use
  // path_rule_id.
  addRows(group, env, {
      {.use = "list ADDON CREDENTIAL_ID",
       .short_ = "List repository path rules for an upstream credential",
       .long_ = longHelp({
           .summary = "List the repository path rules under one upstream credential.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "No secrets are involved; a path rule only defines a matching pattern and profile grants.",
           .requiredIdentifiers = "The addon name and the credential ID.",
           .versionSemantics = "Returns each rule's version and the addon's config_version.",
           .expectedOutput = "The rules (id, version, path_pattern, pattern_type, grants) and config_version.",
       }),
       .example = "  # List the path rules of a credential\n"
                  "  kelvo addon git-proxy path-rule list my-git-proxy cred-123",
       .procedure = procedure<&v1::KelvoServiceClient::ListGitProxyPathRules>(),
       .positional = {"addon_name", "credential_id"}},
      {.use = "get ADDON CREDENTIAL_ID RULE_ID",
       .short_ = "Get a specific repository path rule",
       .long_ = longHelp({
           .summary = "Get one repository path rule.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "No secrets are involved; a path rule only defines a matching pattern and profile grants.",
           .requiredIdentifiers = "The addon name, the credential ID and the rule ID.",
           .versionSemantics = "Returns the rule's version and the addon's config_version.",
           .expectedOutput = "The rule and config_version.",
       }),
       .example = "  # Inspect one path rule\n"
                  "  kelvo addon git-proxy path-rule get my-git-proxy cred-123 rule-456",
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id", "path_rule_id"}},
      {.use = "create ADDON CREDENTIAL_ID",
       .short_ = "Create a repository path rule",
       .long_ = longHelp({
           .summary = "Create a repository path rule that grants profiles access to the repositories it matches.",
           .changes = "Adds a rule granting access profiles read or read-write access to matching repositories.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the credential ID and --path.",
           .versionSemantics = "The new rule has version 1 and the addon's config_version goes up.",
           .expectedOutput = "The created rule and the mutation metadata.",
       }),
       .example = "  # Grant a profile read access to one repository\n"
                  "  kelvo addon git-proxy path-rule create my-git-proxy cred-123 \\\n"
                  "    --path acme/widgets \\\n"
                  "    --pattern-type exact \\\n"
                  "    --grant developers=read",
       .procedure = procedure<&v1::KelvoServiceClient::CreateGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id"},
       .flags = ruleFlags(),
       .before = grantsIntoRule<v1::CreateGitProxyPathRuleRequest>},
      {.use = "update ADDON CREDENTIAL_ID RULE_ID",
       .short_ = "Update a repository path rule",
       .long_ = longHelp({
           .summary = "Update a repository path rule.",
           .changes = "Replaces the rule's pattern, pattern type (exact or regex) and grants with the flags given; "
                      "omitted flags send their defaults.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the credential ID, the rule ID, --path and --version.",
           .versionSemantics = "--version must match the rule's current version exactly or the update is refused; "
                               "on success the rule's version and the addon's config_version go up.",
           .expectedOutput = "The updated rule and the mutation metadata.",
       }),
       .example = "  # Raise a rule's grant to read-write\n"
                  "  kelvo addon git-proxy path-rule update my-git-proxy cred-123 rule-456 \\\n"
                  "    --path acme/widgets \\\n"
                  "    --grant developers=read-write \\\n"
                  "    --version 1",
       .procedure = procedure<&v1::KelvoServiceClient::UpdateGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id", "path_rule.id"},
       .flags = std::move(updateFlags),
       .before = grantsIntoRule<v1::UpdateGitProxyPathRuleRequest>},
      {.use = "delete ADDON CREDENTIAL_ID RULE_ID",
       .short_ = "Delete a repository path rule",
       .long_ = longHelp({
           .summary = "Delete a repository path rule.",
           .changes = "Removes the rule.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the credential ID, the rule ID and --version.",
           .versionSemantics = "--version must match the rule's current version exactly; the addon's config_version "
                               "goes up.",
           .expectedOutput = "The mutation metadata with the new config_version.",
       }),
       .example = "  # Delete a rule at its expected version\n"
                  "  kelvo addon git-proxy path-rule delete my-git-proxy cred-123 rule-456 --version 2",
       .procedure = procedure<&v1::KelvoServiceClient::DeleteGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id", "path_rule_id"},
       .flags = {expectedVersion("rule", "version")}}});
  return group;
}

}  // namespace kelvo::cmd
