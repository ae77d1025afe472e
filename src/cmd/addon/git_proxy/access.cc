// `kelvo addon git-proxy access`: what a bot may reach as the service
// evaluates it, and dry runs of an authorization.

#include <utility>

#include "cmd/addon/git_proxy/git_proxy.h"
#include "cmd/addon/help_items.h"
#include "cmd/command_row.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

// Builds the "access" command group with two read-only commands over one Git Proxy: one shows the
// rules that apply to a bot, the other asks whether a single access would be allowed. Neither
// decision is worked out here: each row ties command-line words and flags to the fields of one
// service request, and the service evaluates it. addRows turns the rows into subcommands of the
// group, which is then handed to the caller. Nothing is kept between calls, so the order in which
// the commands are run does not matter.
cli::Command newGitProxyAccessCmd(const CommandEnv& env) {
  cli::Command group{.use = "access", .short_ = "Inspect effective access and dry-run authorization"};
  // The names in .positional pair up with the words in .use by position, so both lists must change
  // together: "check my-git-proxy my-bot github/acme/widgets" gives addon_name, bot_id and
  // repository_path in that order. The repository path goes out as one value with its prefix still
  // attached; it is not split here. --operation has the default "read", which is why the second
  // example, asking about a clone, can leave it out while the push example has to say "--operation
  // write".
  addRows(group, env, {
      {.use = "effective ADDON BOT_ID",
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
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyEffectiveAccess>(),
       .positional = {"addon_name", "bot_id"}},
      {.use = "check ADDON BOT_ID REPOSITORY_PATH",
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
       .procedure = procedure<&v1::KelvoServiceClient::CheckGitProxyAuthorization>(),
       .positional = {"addon_name", "bot_id", "repository_path"},
       .flags = {flagString("operation", "read", "proposed operation: read or write")
                     .to("operation")
                     .completes(valuesOf({"read", "write"}))}}});
  // By now addRows has filled the group in place, so the caller receives it with both subcommands
  // attached.
  return group;
}

}  // namespace kelvo::cmd
