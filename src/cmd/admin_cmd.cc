/*
 * Builds the admin command group, whose one leaf, `admin users list`, is a table row calling
 * ListUsers and accepting any arguments.
 */
#include "cmd/admin_cmd.h"

#include "cmd/command_row.h"
#include "kelvo/v1/admin.pb.h"

namespace kelvo::cmd {

cli::Command newAdminCmd(const CommandEnv& env) {
  cli::Command admin{.use = "admin", .short_ = "Admin commands"};
  auto& users = admin.add({.use = "users", .short_ = "Manage users"});
  addRows(users, env, {
      {.use = "list",
       .short_ = "List users",
       .args = cli::Args::any(),
       .procedure = procedure<&kelvo::v1::AdminServiceClient::ListUsers>()}});
  return admin;
}

}  // namespace kelvo::cmd
