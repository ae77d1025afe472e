// `kelvo addon git-proxy profile`: named access profiles, the role groups
// that path rules grant access to and that bots are assigned to.

#include <utility>

#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/addon/help_items.h"
#include "cmd/command_row.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

// Builds the "profile" command group, which lists, shows, creates, renames and deletes the access
// profiles of one Git Proxy. A profile ties the neighbouring groups together: path rules grant
// access to it, and bots are assigned to it, so a bot's reach comes from both. Each command is one
// table row with no hook, since its words and flags map directly to request fields. The changing
// commands depend on order: a rename or deletion needs the profile's current version, and a
// profile can be deleted only after the path rules that refer to it are gone.
cli::Command newGitProxyProfileCmd(const CommandEnv& env) {
  cli::Command group{.use = "profile", .short_ = "Manage repository access profiles"};
  // Shared by the help texts of "list" and "get", so both describe a profile in the same words. It
  // has to be a std::string: the rows join it to a literal with "+", and two plain literals cannot
  // be added. Each join makes a new string, so the help does not depend on this local once the
  // function returns.
  const std::string profileFields =
      "A profile is a named role group with its assigned bots (id, version, name, assigned_bot_ids); path rules "
      "reference it and bots are assigned to it.";
  // "create" and "update" both bind --name to profile.name and require it, so neither can send a
  // profile whose name was simply forgotten. "update" also fills profile.id and profile.version,
  // because it sends the profile itself, while "get" and "delete" name one by the top-level
  // profile_id. The examples trace the version: a new profile starts at 1, the rename is sent with
  // --version 1 and raises it to 2, and the deletion then has to say --version 2. Assigning a bot
  // raises the same counter, so an assignment made in between would make that 3.
  addRows(group, env, {
      {.use = "list ADDON",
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
       .procedure = procedure<&v1::KelvoServiceClient::ListGitProxyAccessProfiles>(),
       .positional = {"addon_name"}},
      {.use = "get ADDON PROFILE_ID",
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
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyAccessProfile>(),
       .positional = {"addon_name", "profile_id"}},
      {.use = "create ADDON",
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
       .procedure = procedure<&v1::KelvoServiceClient::CreateGitProxyAccessProfile>(),
       .positional = {"addon_name"},
       .flags = {flagString("name", "", "profile name").to("profile.name").required()}},
      {.use = "update ADDON PROFILE_ID",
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
       .procedure = procedure<&v1::KelvoServiceClient::UpdateGitProxyAccessProfile>(),
       .positional = {"addon_name", "profile.id"},
       .flags = {flagString("name", "", "profile name").to("profile.name").required(),
                 expectedVersion("profile", "profile.version")}},
      {.use = "delete ADDON PROFILE_ID",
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
       .procedure = procedure<&v1::KelvoServiceClient::DeleteGitProxyAccessProfile>(),
       .positional = {"addon_name", "profile_id"},
       .flags = {expectedVersion("profile", "version")}}});
  // The bots of a profile cannot be set from this group; they change through the assignment
  // commands, which call service methods of their own.
  return group;
}

}  // namespace kelvo::cmd
