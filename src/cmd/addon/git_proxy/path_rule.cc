// The access model of a Git Proxy: repository path rules under each
// credential grant access profiles read or read-write access; bots are
// assigned to profiles; the service evaluates what a bot may reach.

#include <utility>

#include "cmd/command_row.h"
#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/addon/help_items.h"
#include "core/quote.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// A bad grant ends the command before the configuration is even read.
template <typename Req>
Result<void> grantsIntoRule(RowCall& call) {
  TRY(auto grants, parseGitProxyGrants(call.flags.strings("grant")));
  for (auto& g : grants) *call.req<Req>().mutable_path_rule()->add_grants() = std::move(g);
  return {};
}

std::vector<FlagRow> ruleFlags() {
  return {flagString("path", "", "repository path or regex").to("path_rule.path_pattern").required(),
          flagString("pattern-type", "exact", "pattern type: exact or regex")
              .to("path_rule.pattern_type")
              .completes(valuesOf({"exact", "regex"})),
          flagStrings("grant", "profile grant as PROFILE_ID=read or PROFILE_ID=read-write")};
}

FlagRow ruleVersion(std::string field) {
  return flagInt64("version", 0, "expected rule version").to(std::move(field)).required();
}

FlagRow profileVersion(std::string field) {
  return flagInt64("version", 0, "expected profile version").to(std::move(field)).required();
}

}  // namespace

Result<std::vector<v1::GitProxyPathGrant>> parseGitProxyGrants(const std::vector<std::string>& values) {
  std::vector<v1::GitProxyPathGrant> grants;
  for (const std::string& v : values) {
    size_t eq = v.find('=');
    std::string access = eq == std::string::npos ? "" : v.substr(eq + 1);
    if (eq == std::string::npos || eq == 0 || (access != "read" && access != "read-write"))
      return fail("invalid grant " + goQuote(v) + ": use PROFILE_ID=read or PROFILE_ID=read-write");
    v1::GitProxyPathGrant& g = grants.emplace_back();
    g.set_repo_access_profile_id(v.substr(0, eq));
    g.set_access(std::move(access));
  }
  return grants;
}

cli::Command newGitProxyPathRuleCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "path-rule", .aliases = {"repository", "rule"}, .short_ = "Manage repository path rules"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "list ADDON CREDENTIAL_ID",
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
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::ListGitProxyPathRules>(),
       .positional = {"addon_name", "credential_id"}});
  row({.use = "get ADDON CREDENTIAL_ID RULE_ID",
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
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id", "path_rule_id"}});
  row({.use = "create ADDON CREDENTIAL_ID",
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
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::CreateGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id"},
       .flags = ruleFlags(),
       .before = grantsIntoRule<v1::CreateGitProxyPathRuleRequest>});
  std::vector<FlagRow> updateFlags = ruleFlags();
  updateFlags.push_back(ruleVersion("path_rule.version"));
  row({.use = "update ADDON CREDENTIAL_ID RULE_ID",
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
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::UpdateGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id", "path_rule.id"},
       .flags = std::move(updateFlags),
       .before = grantsIntoRule<v1::UpdateGitProxyPathRuleRequest>});
  row({.use = "delete ADDON CREDENTIAL_ID RULE_ID",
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
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::DeleteGitProxyPathRule>(),
       .positional = {"addon_name", "credential_id", "path_rule_id"},
       .flags = {ruleVersion("version")}});
  return group;
}

cli::Command newGitProxyProfileCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "profile", .short_ = "Manage repository access profiles"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  const std::string profileFields =
      "A profile is a named role group with its assigned bots (id, version, name, assigned_bot_ids); path rules "
      "reference it and bots are assigned to it.";
  row({.use = "list ADDON",
       .short_ = "List repository access profiles",
       .long_ = longHelp({
           .summary = "List the repository access profiles of a Git Proxy addon instance.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "No secrets are involved. " + profileFields,
           .requiredIdentifiers = "The addon name.",
           .versionSemantics = "Returns each profile's version and the addon's config_version.",
           .expectedOutput = "The profiles and config_version.",
       }),
       .example = "  # List the access profiles\n"
                  "  kelvo addon git-proxy profile list my-git-proxy",
       .args = cli::Args::exact(1),
       .procedure = procedure<&v1::KelvoServiceClient::ListGitProxyAccessProfiles>(),
       .positional = {"addon_name"}});
  row({.use = "get ADDON PROFILE_ID",
       .short_ = "Get details for a repository access profile",
       .long_ = longHelp({
           .summary = "Get one repository access profile.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "No secrets are involved. " + profileFields,
           .requiredIdentifiers = "The addon name and the profile ID.",
           .versionSemantics = "Returns the profile's version and the addon's config_version.",
           .expectedOutput = "The profile and config_version.",
       }),
       .example = "  # Inspect one profile\n"
                  "  kelvo addon git-proxy profile get my-git-proxy developers",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyAccessProfile>(),
       .positional = {"addon_name", "profile_id"}});
  row({.use = "create ADDON",
       .short_ = "Create a repository access profile",
       .long_ = longHelp({
           .summary = "Create a repository access profile.",
           .changes = "Adds a profile that path rules can grant access to and bots can be assigned to.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name and --name, a human-readable name.",
           .versionSemantics = "The new profile has version 1 and the addon's config_version goes up.",
           .expectedOutput = "The created profile and the mutation metadata.",
       }),
       .example = "  # Create a profile for developer bots\n"
                  "  kelvo addon git-proxy profile create my-git-proxy --name developers",
       .args = cli::Args::exact(1),
       .procedure = procedure<&v1::KelvoServiceClient::CreateGitProxyAccessProfile>(),
       .positional = {"addon_name"},
       .flags = {flagString("name", "", "profile name").to("profile.name").required()}});
  row({.use = "update ADDON PROFILE_ID",
       .short_ = "Update a repository access profile",
       .long_ = longHelp({
           .summary = "Rename a repository access profile.",
           .changes = "Changes the profile's name.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the profile ID, --name and --version.",
           .versionSemantics = "--version must match the profile's current version exactly; the profile's version "
                               "and the addon's config_version go up.",
           .expectedOutput = "The updated profile and the mutation metadata.",
       }),
       .example = "  # Rename a profile\n"
                  "  kelvo addon git-proxy profile update my-git-proxy developers --name maintainers --version 1",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::UpdateGitProxyAccessProfile>(),
       .positional = {"addon_name", "profile.id"},
       .flags = {flagString("name", "", "profile name").to("profile.name").required(),
                 profileVersion("profile.version")}});
  row({.use = "delete ADDON PROFILE_ID",
       .short_ = "Delete a repository access profile",
       .long_ = longHelp({
           .summary = "Delete a repository access profile.",
           .changes = "Removes the profile; the service refuses with PROFILE_IN_USE while any path rule still "
                      "references it.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the profile ID and --version.",
           .versionSemantics = "--version must match the profile's current version exactly; the addon's "
                               "config_version goes up.",
           .expectedOutput = "The mutation metadata with the new config_version.",
       }),
       .example = "  # Delete a profile at its expected version\n"
                  "  kelvo addon git-proxy profile delete my-git-proxy developers --version 2",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::DeleteGitProxyAccessProfile>(),
       .positional = {"addon_name", "profile_id"},
       .flags = {profileVersion("version")}});
  return group;
}

cli::Command newGitProxyAssignmentCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "assignment", .short_ = "Assign bots to access profiles"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "assign ADDON PROFILE_ID BOT_ID",
       .short_ = "Assign a bot to a repository access profile",
       .long_ = longHelp({
           .summary = "Assign a bot to a repository access profile.",
           .changes = "Adds the bot to the profile's assigned bots; the service reconciles the bot.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the profile ID, the bot ID and the profile's --version.",
           .versionSemantics = "--version must match the profile's current version exactly; the profile's version "
                               "and the addon's config_version go up.",
           .expectedOutput = "The updated profile with its new version and the mutation metadata.",
       }),
       .example = "  # Assign a bot to a profile\n"
                  "  kelvo addon git-proxy assignment assign my-git-proxy developers my-bot --version 1",
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::AssignGitProxyBot>(),
       .positional = {"addon_name", "profile_id", "bot_id"},
       .flags = {profileVersion("profile_version")}});
  row({.use = "unassign ADDON PROFILE_ID BOT_ID",
       .short_ = "Unassign a bot from a repository access profile",
       .long_ = longHelp({
           .summary = "Unassign a bot from a repository access profile.",
           .changes = "Removes the bot from the profile's assigned bots; the service reconciles the bot if it was "
                      "assigned.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name, the profile ID, the bot ID and the profile's --version.",
           .versionSemantics = "--version must match the profile's current version exactly; the profile's version "
                               "and the addon's config_version go up.",
           .expectedOutput = "The updated profile with its new version and the mutation metadata.",
       }),
       .example = "  # Unassign a bot from a profile\n"
                  "  kelvo addon git-proxy assignment unassign my-git-proxy developers my-bot --version 2",
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::UnassignGitProxyBot>(),
       .positional = {"addon_name", "profile_id", "bot_id"},
       .flags = {profileVersion("profile_version")}});
  return group;
}

cli::Command newGitProxyAccessCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "access", .short_ = "Inspect effective access and dry-run authorization"};
  auto row = [&](CommandRow r) { group.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "effective ADDON BOT_ID",
       .short_ = "Inspect effective Git repository access rules for a bot",
       .long_ = longHelp({
           .summary = "Inspect the Git repository access that a bot has through its profiles.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "No secrets are involved.",
           .requiredIdentifiers = "The addon name and the bot ID.",
           .versionSemantics = "Returns the addon's config_version.",
           .expectedOutput = "The bot_id, its effective rules (proxy path prefixes, path patterns, access levels) "
                             "and config_version.",
       }),
       .example = "  # Show what a bot may reach\n"
                  "  kelvo addon git-proxy access effective my-git-proxy my-bot",
       .args = cli::Args::exact(2),
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyEffectiveAccess>(),
       .positional = {"addon_name", "bot_id"}});
  row({.use = "check ADDON BOT_ID REPOSITORY_PATH",
       .short_ = "Dry-run authorization check for a bot accessing a repository path",
       .long_ = "Dry-run authorization check for a bot accessing a repository path.\n"
                "\n"
                "The repository path is the path as the proxy sees it: the credential's proxy path prefix, a \"/\",\n"
                "and the upstream repository path (\"<proxy-path-prefix>/<upstream-repository-path>\").\n"
                "\n"
                "For example, with a credential whose proxy path prefix is github, the upstream repository\n"
                "acme/widgets is checked as github/acme/widgets.\n"
                "\n"
                "An exact rule matches the upstream repository path as the rule's pattern writes it; the checked\n"
                "path must begin with the credential's proxy path prefix, and the \".git\" suffix is left out when\n"
                "the rule's pattern has none.\n"
                "\n" +
                longHelp({
                    .summary = "The check is a simulation against the current configuration.",
                    .changes = "None; no Git command is run and nothing is changed.",
                    .secretVisibility = "No secrets are involved.",
                    .requiredIdentifiers = "The addon name, the bot ID and the repository path.",
                    .versionSemantics = "Returns the addon's config_version the decision was made against.",
                    .expectedOutput = "allowed and, when denied, an error_code such as WRITE_ACCESS_REQUIRED or "
                                      "NO_MATCHING_GRANT, with the matching credential_id, path_rule_id, access and "
                                      "config_version.",
                }),
       .example = "  # May the bot push to a repository under the github prefix?\n"
                  "  kelvo addon git-proxy access check my-git-proxy my-bot github/acme/widgets --operation write\n"
                  "  # May it clone one under the azure prefix?\n"
                  "  kelvo addon git-proxy access check my-git-proxy my-bot azure/acme/project/_git/app",
       .args = cli::Args::exact(3),
       .procedure = procedure<&v1::KelvoServiceClient::CheckGitProxyAuthorization>(),
       .positional = {"addon_name", "bot_id", "repository_path"},
       .flags = {flagString("operation", "read", "proposed operation: read or write")
                     .to("operation")
                     .completes(valuesOf({"read", "write"}))}});
  return group;
}

}  // namespace kelvo::cmd
