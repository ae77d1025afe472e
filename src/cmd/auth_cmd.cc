// Placeholder until the auth commands land.
#include "cmd/auth_cmd.h"

namespace kelvo::cmd {
cli::Command newAuthCmd(std::shared_ptr<GlobalOptions>) {
  return cli::Command{.use = "auth", .short_ = "Authentication and context management commands"};
}
}  // namespace kelvo::cmd
