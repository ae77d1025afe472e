// `kelvo addon ssh`: the group of an SSH JumpHost's subtrees, and the bots it
// reaches with the guidance to connect to them.

#include <utility>

#include "cmd/addon/ssh/ssh.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

cli::Command newSSHCmd(const CommandEnv& env) {
  cli::Command ssh{.use = "ssh", .short_ = "Manage an SSH JumpHost addon instance"};
  ssh.add(newSSHKeyCmd(env));
  ssh.add(newSSHAssignmentCmd(env));
  addRows(ssh, env, {
      {.use = "reachable ADDON",
       .short_ = "List bots reachable through the JumpHost",
       .procedure = procedure<&v1::KelvoServiceClient::ListSSHReachableBots>(),
       .positional = {"addon_name"}},
      {.use = "connection ADDON BOT_ID",
       .short_ = "Show ProxyJump and host-verification guidance",
       .procedure = procedure<&v1::KelvoServiceClient::GetSSHConnectionGuide>(),
       .positional = {"addon_name", "bot_id"}}});
  return ssh;
}

}  // namespace kelvo::cmd
