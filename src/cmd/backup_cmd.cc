#include "cmd/backup_cmd.h"

#include <memory>
#include <string>
#include <utility>

#include "cmd/call_and_print.h"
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
          .run = callAndPrint<v1::ListBackupsRequest, v1::ListBackupsResponse>(
              std::move(runtime), std::move(print), &v1::KelvoServiceClient::ListBackups,
              [group](v1::ListBackupsRequest& req, const cli::Invocation&) { req.set_addon_id(group->addonID); })};
}

cli::Command newBackupCreateCmd(runtimeFactory runtime, protoPrinter print) {
  auto f = std::make_shared<backupCreateFlags>();
  cli::Command c{.use = "create",
                 .short_ = "Create a backup",
                 .args = cli::Args::any(),
                 .run = callAndPrint<v1::CreateBackupRequest, v1::CreateBackupResponse>(
                     std::move(runtime), std::move(print), &v1::KelvoServiceClient::CreateBackup,
                     [f](v1::CreateBackupRequest& req, const cli::Invocation&) { req.set_target_namespace(f->ns); })};
  c.state = f;
  c.flags.stringVar(&f->ns, "namespace", "", "target namespace").required = true;
  return c;
}

cli::Command newBackupDeleteCmd(runtimeFactory runtime, protoPrinter print) {
  return {.use = "delete NAME",
          .short_ = "Delete a backup",
          .args = cli::Args::exact(1),
          .run = callAndPrint<v1::DeleteBackupRequest, v1::DeleteBackupResponse>(
              std::move(runtime), std::move(print), &v1::KelvoServiceClient::DeleteBackup,
              [](v1::DeleteBackupRequest& req, const cli::Invocation& inv) { req.set_name(inv.args[0]); })};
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
