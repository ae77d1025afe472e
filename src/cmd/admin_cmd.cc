#include "cmd/admin_cmd.h"

#include <utility>

#include "kelvo/v1/admin.pb.h"

namespace kelvo::cmd {
namespace {

cli::Command newAdminUsersListCmd(runtimeFactory runtime, protoPrinter print) {
  return {.use = "list",
          .short_ = "List users",
          .args = cli::Args::any(),
          .run = [runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
            TRY(RuntimeHandle rt, runtime(inv));
            kelvo::v1::ListUsersRequest req;
            req.set_version(1);
            TRY(auto resp, rt.runtime->Admin.ListUsers(rt.ctx, req));
            return print(resp);
          }};
}

}  // namespace

cli::Command newAdminCmd(runtimeFactory runtime, protoPrinter print) {
  cli::Command admin{.use = "admin", .short_ = "Admin commands"};
  auto& users = admin.add({.use = "users", .short_ = "Manage users"});
  users.add(newAdminUsersListCmd(std::move(runtime), std::move(print)));
  return admin;
}

}  // namespace kelvo::cmd
