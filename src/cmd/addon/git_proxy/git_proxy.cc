// `kelvo addon git-proxy`: the group of a Git Proxy's subtrees, each in the
// file named after it.

#include "cmd/addon/git_proxy/git_proxy.h"

namespace kelvo::cmd {

cli::Command newGitProxyCmd(const CommandEnv& env) {
  cli::Command group{.use = "git-proxy", .short_ = "Manage a Git Proxy addon instance"};
  group.add(newGitProxyCredentialCmd(env));
  group.add(newGitProxyPathRuleCmd(env));
  group.add(newGitProxyProfileCmd(env));
  group.add(newGitProxyAssignmentCmd(env));
  group.add(newGitProxyAccessCmd(env));
  return group;
}

}  // namespace kelvo::cmd
