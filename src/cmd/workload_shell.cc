/*
 * Builds the shell subcommand that bots and addons share, with the target supplying the help
 * texts, the name completion and the workload kind. When it runs, the handler turns the flags and
 * positional words into session options, obtains a runtime, and opens the shell with two contexts,
 * one for the handshake and one for the session.
 */
#include "cmd/workload_shell.h"

#include <memory>
#include <utility>

#include "cmd/completers.h"
#include "shell/session.h"

namespace kelvo::cmd {
namespace {

struct ShellFlags {
  std::string ns;
  std::string container;
  std::string pod;
  std::string shell;
  std::string command;
  bool commandFromStdin = false;
};

}  // namespace

// Without a usable dash position the words start at index 1, just after NAME. For `web -- ls -la`
// the position is 1 and the result is "ls -la"; for `web x -- ls` it is 2, so `x` is left out.
// With no words the result is empty.
std::string shellCommandText(const std::string& commandFlag, const std::vector<std::string>& args, int argsLenAtDash) {
  if (!commandFlag.empty()) return commandFlag;
  size_t first = argsLenAtDash >= 1 ? static_cast<size_t>(argsLenAtDash) : 1;
  std::string out;
  for (size_t i = first; i < args.size(); ++i) {
    if (!out.empty()) out.push_back(' ');
    out += args[i];
  }
  return out;
}

cli::Command newShellCmd(const ShellTarget& target, runtimeFactory runtime) {
  // Shared by the flag bindings, which hold raw addresses into it, and by the handler, which reads
  // it after parsing.
  auto f = std::make_shared<ShellFlags>();
  cli::Command c{
      .use = "shell NAME [-- COMMAND...]",
      .short_ = target.short_,
      .args = cli::Args::min(1),
      .run = [f, isAddon = target.isAddon, runtime = std::move(runtime)](cli::Invocation& inv) -> Result<void> {
        // The session outlives the request budget: only the handshake runs
        // under it, the shell itself until it ends or the command is cancelled.
        Context session = inv.ctx;
        // This call replaces `inv.ctx` with the one carrying the deadline, so the copy above has
        // to be taken first.
        TRY(RuntimeHandle rt, runtime(inv));
        shell::ShellOptions opts{
            .Name = inv.args[0],
            .Namespace = f->ns.empty() ? inv.args[0] : f->ns,
            .Container = f->container,
            .Pod = f->pod,
            .Shell = f->shell,
            .Command = shellCommandText(f->command, inv.args, inv.argsLenAtDash),
            .CommandFromStdin = f->commandFromStdin,
            .IsAddon = isAddon,
        };
        return shell::OpenShell(rt.ctx, session, *rt.runtime, opts);
      },
      .complete = completeArgs({target.isAddon ? addonNames() : botNames()})};
  c.state = f;
  c.flags.stringVar(&f->ns, "namespace", "", target.namespaceUsage);
  c.flags.stringVar(&f->container, "container", "", "container name");
  c.flags.stringVar(&f->pod, "pod", "", "pod name");
  c.flags.stringVar(&f->shell, "shell", "", "shell to execute (default: /bin/bash)");
  c.flags.stringVar(&f->command, "command", "", "execute command and exit");
  c.flags.boolVar(&f->commandFromStdin, "command-from-stdin", false, "read command from standard input and exit");
  return c;
}

}  // namespace kelvo::cmd
