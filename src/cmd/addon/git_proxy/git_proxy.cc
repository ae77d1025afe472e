// `kelvo addon git-proxy`: the group of a Git Proxy's subtrees, each in the
// file named after it.

#include "cmd/addon/git_proxy/git_proxy.h"

namespace kelvo::cmd {

cli::Command newGitProxyCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command group{.use = "git-proxy", .short_ = "Manage a Git Proxy addon instance"};
  group.add(newGitProxyCredentialCmd(runtime, print));
  group.add(newGitProxyPathRuleCmd(runtime, print));
  group.add(newGitProxyProfileCmd(runtime, print));
  group.add(newGitProxyAssignmentCmd(runtime, print));
  group.add(newGitProxyAccessCmd(runtime, print));
  return group;
}

}  // namespace kelvo::cmd
