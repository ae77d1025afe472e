/*
 * Builds the backup group from table rows that addRows turns into subcommands. Each row pairs a
 * command with a KelvoService procedure and names the request fields its flags or positional words
 * fill, so a new call needs a row rather than a handler.
 */
#include "cmd/backup_cmd.h"

#include <memory>
#include <string>
#include <utility>

#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

cli::Command newBackupCmd(const CommandEnv& env) {
  namespace v1 = kelvo::v1;
  auto addonID = std::make_shared<std::string>();
  cli::Command backup{.use = "backup", .short_ = "Manage backups"};
  // The flag registered below writes through a raw pointer into this string, and no closure here
  // captures it, so the command itself must share ownership to keep the string alive.
  backup.state = addonID;
  // Every subcommand accepts it, before or after its name; only list sends it.
  backup.persistentFlags.stringVar(addonID.get(), "addon-id", "", "filter backups by addon");
  addRows(backup, env, {
      {.use = "list",
       .short_ = "List backups",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::ListBackups>(),
       .flags = {inheritedString("addon-id").to("addon_id")}},
      {.use = "create",
       .short_ = "Create a backup",
       .args = cli::Args::any(),
       .procedure = procedure<&v1::KelvoServiceClient::CreateBackup>(),
       .flags = {flagString("namespace", "", "target namespace")
                     .to("target_namespace")
                     .required()
                     .completes(workloadNamespaces())}},
      {.use = "delete NAME",
       .short_ = "Delete a backup",
       .procedure = procedure<&v1::KelvoServiceClient::DeleteBackup>(),
       .positional = {"name"}}});
  return backup;
}

}  // namespace kelvo::cmd
