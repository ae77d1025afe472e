#include "cmd/backup_cmd.h"

#include <memory>
#include <string>
#include <utility>

#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

cli::Command newBackupCmd(runtimeFactory runtime, protoPrinter print) {
  namespace v1 = kelvo::v1;
  auto addonID = std::make_shared<std::string>();
  cli::Command backup{.use = "backup", .short_ = "Manage backups"};
  backup.state = addonID;
  // Every subcommand accepts it, before or after its name; only list sends it.
  backup.persistentFlags.stringVar(addonID.get(), "addon-id", "", "filter backups by addon");
  auto row = [&](CommandRow r) { backup.add(rowCmd(std::move(r), runtime, print)); };
  row({.use = "list",
       .short_ = "List backups",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::ListBackups>(),
       .flags = {inheritedString("addon-id").to("addon_id")}});
  row({.use = "create",
       .short_ = "Create a backup",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::CreateBackup>(),
       .flags = {flagString("namespace", "", "target namespace")
                     .to("target_namespace")
                     .required()
                     .completes(workloadNamespaces())}});
  row({.use = "delete NAME",
       .short_ = "Delete a backup",
       .args = cli::Args::exact(1),
       .procedure = procedure<&v1::KelvoServiceClient::DeleteBackup>(),
       .positional = {"name"}});
  return backup;
}

}  // namespace kelvo::cmd
