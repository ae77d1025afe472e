#include "cmd/admin_cmd.h"

#include <utility>

#include "cmd/command_row.h"
#include "kelvo/v1/admin.pb.h"

namespace kelvo::cmd {

cli::Command newAdminCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command admin{.use = "admin", .short_ = "Admin commands"};
  auto& users = admin.add({.use = "users", .short_ = "Manage users"});
  users.add(rowCmd({.use = "list",
                    .short_ = "List users",
                    .args = cli::Args::any(),
                    .procedure = procedure<&kelvo::v1::AdminServiceClient::ListUsers>()},
                   std::move(runtime), std::move(print)));
  return admin;
}

}  // namespace kelvo::cmd
