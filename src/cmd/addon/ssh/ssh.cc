// `kelvo addon ssh`: the group of an SSH JumpHost's subtrees, and the bots it
// reaches with the guidance to connect to them.

#include <utility>

#include "cmd/addon/ssh/ssh.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

cli::Command newSSHCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command ssh{.use = "ssh", .short_ = "Manage an SSH JumpHost addon instance"};
  auto row = [&](cli::Command& parent, CommandRow r) { parent.add(rowCmd(std::move(r), runtime, print)); };
  ssh.add(newSSHKeyCmd(runtime, print));
  ssh.add(newSSHAssignmentCmd(runtime, print));
  row(ssh, {.use = "reachable ADDON",
            .short_ = "List bots reachable through the JumpHost",
            .args = cli::Args::exact(1),
            .procedure = procedure<&v1::KelvoServiceClient::ListSSHReachableBots>(),
            .positional = {"addon_name"}});
  row(ssh, {.use = "connection ADDON BOT_ID",
            .short_ = "Show ProxyJump and host-verification guidance",
            .args = cli::Args::exact(2),
            .procedure = procedure<&v1::KelvoServiceClient::GetSSHConnectionGuide>(),
            .positional = {"addon_name", "bot_id"}});
  return ssh;
}

}  // namespace kelvo::cmd
