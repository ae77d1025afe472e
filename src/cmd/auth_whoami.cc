/*
 * Reports the identity the service sees: each run obtains a runtime from the factory, calls WhoAmI
 * under that runtime's own context and hands the answer to the printer.
 */
#include "cmd/auth_whoami.h"

#include <utility>

#include "client/whoami.h"

namespace kelvo::cmd {

cli::Command newAuthWhoAmICmd(const CommandEnv& env) {
  return {.use = "whoami",
          .short_ = "Show current user",
          .args = cli::Args::any(),
          .run = [runtime = env.runtime, print = env.print](cli::Invocation& inv) -> Result<void> {
            TRY(RuntimeHandle rt, runtime(inv));
            TRY(auto resp, client::WhoAmI(rt.ctx, *rt.runtime));
            return print(inv.out, resp);
          }};
}

}  // namespace kelvo::cmd
