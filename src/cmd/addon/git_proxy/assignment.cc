// `kelvo addon git-proxy assignment`: bots assigned to access profiles.

#include <utility>

#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/addon/help_items.h"
#include "cmd/command_row.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

// Builds the "assignment" command group, whose two commands add a bot to an access profile or take
// it out again. Both are plain table rows with the same three positional fields and the same
// version flag, and differ in the service method they call. The profile's version links successive
// calls: every change raises it, so the next command has to name the new number.
cli::Command newGitProxyAssignmentCmd(const CommandEnv& env) {
  cli::Command group{.use = "assignment", .short_ = "Assign bots to access profiles"};
  // The version here guards the profile, not the bot or the addon, so it is bound to
  // profile_version, next to profile_id at the top level of the request. The examples follow one
  // profile through both rows: assigning at --version 1 leaves the profile at version 2, and
  // unassigning the same bot then needs --version 2. Repeating --version 1 would no longer match
  // and would be refused.
  addRows(group, env, {
      {.use = "assign ADDON PROFILE_ID BOT_ID",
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
       .procedure = procedure<&v1::KelvoServiceClient::AssignGitProxyBot>(),
       .positional = {"addon_name", "profile_id", "bot_id"},
       .flags = {expectedVersion("profile", "profile_version")}},
      {.use = "unassign ADDON PROFILE_ID BOT_ID",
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
       .procedure = procedure<&v1::KelvoServiceClient::UnassignGitProxyBot>(),
       .positional = {"addon_name", "profile_id", "bot_id"},
       .flags = {expectedVersion("profile", "profile_version")}}});
  return group;
}

}  // namespace kelvo::cmd
