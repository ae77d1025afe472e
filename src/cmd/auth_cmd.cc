/*
 * Assembles the auth command group. The context subcommands and logout get only the shared global
 * options, login also gets the printer, and whoami takes the command environment, from which it
 * draws its runtime factory and printer.
 */
#include "cmd/auth_cmd.h"

#include "cmd/auth_contexts.h"
#include "cmd/auth_login.h"
#include "cmd/auth_whoami.h"

namespace kelvo::cmd {

cli::Command newAuthCmd(std::shared_ptr<GlobalOptions> opts, const CommandEnv& env) {
  cli::Command auth{.use = "auth", .short_ = "Authentication and context management commands"};
  auth.add(newAuthContextsCmd(opts));
  auth.add(newAuthCurrentContextCmd(opts));
  auth.add(newAuthUseContextCmd(opts));
  auth.add(newAuthSetContextCmd(opts));
  auth.add(newAuthRemoveContextCmd(opts));
  auth.add(newAuthLoginCmd(opts, env.print));
  auth.add(newAuthWhoAmICmd(env));
  auth.add(newAuthLogoutCmd(opts));
  return auth;
}

}  // namespace kelvo::cmd
