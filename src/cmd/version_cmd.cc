// Placeholder until the version command lands.
#include "cmd/version_cmd.h"

namespace kelvo::cmd {
cli::Command newVersionCmd(std::shared_ptr<GlobalOptions>) {
  return cli::Command{.use = "version", .short_ = "Print the client version information and build metadata"};
}
}  // namespace kelvo::cmd
