#include "cmd/backup_cmd.h"

#include <memory>
#include <string>
#include <utility>

#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

struct backupFlags {
  std::string addonID;
};

struct backupCreateFlags {
  std::string ns;
};

cli::Command newBackupListCmd(std::shared_ptr<backupFlags> group, runtimeFactory runtime, protoPrinter print) {
  return {.use = "list",
          .short_ = "List backups",
          .args = cli::Args::any(),
          .run = [group, runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
            TRY(RuntimeHandle rt, runtime(inv));
            v1::ListBackupsRequest req;
            req.set_version(1);
            req.set_addon_id(group->addonID);
            TRY(auto resp, rt.runtime->Kelvo.ListBackups(rt.ctx, req));
            return print(resp);
          }};
}

cli::Command newBackupCreateCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<backupCreateFlags>();
  cli::Command c{
      .use = "create",
      .short_ = "Create a backup",
      .args = cli::Args::any(),
      .run = [f, runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
        TRY(RuntimeHandle rt, runtime(inv));
        v1::CreateBackupRequest req;
        req.set_version(1);
        req.set_target_namespace(f->ns);
        TRY(auto resp, rt.runtime->Kelvo.CreateBackup(rt.ctx, req));
        return print(resp);
      }};
  c.state = f;
  c.flags.stringVar(&f->ns, "namespace", "", "target namespace").required = true;
  return c;
}

cli::Command newBackupDeleteCmd(runtimeFactory runtime, protoPrinter print) {
  return {.use = "delete NAME",
          .short_ = "Delete a backup",
          .args = cli::Args::exact(1),
          .run = [runtime = std::move(runtime), print = std::move(print)](cli::Invocation& inv) -> Result<void> {
            TRY(RuntimeHandle rt, runtime(inv));
            v1::DeleteBackupRequest req;
            req.set_version(1);
            req.set_name(inv.args[0]);
            TRY(auto resp, rt.runtime->Kelvo.DeleteBackup(rt.ctx, req));
            return print(resp);
          }};
}

}  // namespace

cli::Command newBackupCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<backupFlags>();
  cli::Command backup{.use = "backup", .short_ = "Manage backups"};
  backup.state = f;
  backup.persistentFlags.stringVar(&f->addonID, "addon-id", "", "filter backups by addon");
  backup.add(newBackupListCmd(f, runtime, print));
  backup.add(newBackupCreateCmd(runtime, print));
  backup.add(newBackupDeleteCmd(runtime, print));
  return backup;
}

}  // namespace kelvo::cmd
