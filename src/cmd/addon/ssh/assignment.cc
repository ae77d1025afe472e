// `kelvo addon ssh assignment`: which bots a JumpHost makes reachable.

#include <string>
#include <utility>

#include "cmd/addon/ssh/ssh.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// Both pieces must fit the sentences around them: verb opens the text and is capitalised, while
// effect follows a colon and gets its full stop here, so it is passed without one. "Add" gives
// "Add the SSH addon assignment of a bot."
std::string assignmentHelp(const std::string& verb, const std::string& effect) {
  return verb + " the SSH addon assignment of a bot.\n\n"
         "The platform then reconciles the JumpHost's access policy: " + effect + ". No private key material is\n"
         "shown. ADDON is the SSH addon's name and BOT_ID the bot's name or ID.\n\n"
         "The config_version in the answer identifies the SSH public-key configuration only: bot assignments\n"
         "are stored on the bot instance and do not increase it. The output is a MutationResponse with the\n"
         "request metadata and the current public-key config_version.";
}

}  // namespace

// The two rows send the same two fields and differ in the call and the wording. Neither takes an
// expected-version flag, unlike replacing or removing an SSH key; as their help says, an
// assignment is stored on the bot instance and does not increase config_version, so that number
// cannot be used to detect a changed assignment.
cli::Command newSSHAssignmentCmd(const CommandEnv& env) {
  cli::Command assignment{.use = "assignment", .short_ = "Assign bot reachability through the JumpHost"};
  addRows(assignment, env, {
      {.use = "assign ADDON BOT_ID",
       .short_ = "Make a bot reachable through the JumpHost",
       .long_ = assignmentHelp("Add", "the bot becomes reachable through the JumpHost"),
       .example = "  # Make a bot reachable through the JumpHost named ssh\n"
                  "  kelvo addon ssh assignment assign ssh my-bot",
       .procedure = procedure<&v1::KelvoServiceClient::AssignSSHBot>(),
       .positional = {"addon_name", "bot_id"}},
      {.use = "unassign ADDON BOT_ID",
       .short_ = "Remove a bot from the JumpHost",
       .long_ = assignmentHelp("Remove", "the bot is no longer reachable through the JumpHost"),
       .example = "  # Remove a bot from the JumpHost named ssh\n"
                  "  kelvo addon ssh assignment unassign ssh my-bot",
       .procedure = procedure<&v1::KelvoServiceClient::UnassignSSHBot>(),
       .positional = {"addon_name", "bot_id"}}});
  return assignment;
}

}  // namespace kelvo::cmd
