/*
 * Builds a sample command tree and runs one argument list through it. The commands that can run
 * share a single handler, which copies the parsed flag values and the invocation's details into a
 * Seen that the caller also holds, so a test can read them once execution is over. Flags write
 * through pointers into two heap structs that the tree's state and the handler share. Each run
 * builds its own tree, so no flag value carries over to the next.
 */
#include "fixture.h"

#include <memory>

using namespace std::chrono_literals;

namespace kelvo::cli::testing {
namespace {

struct Globals {
  std::string config, baseURL, context, output;
};

struct LocalFlags {
  bool wide = false;
  Duration timeout{};
  int64_t limit = 0;
  std::vector<std::string> selector;
  std::vector<std::string> labels;
  std::string ns, zeta, baseURL;
  int32_t replicas = 0;
};

}  // namespace

Command makeTree(std::shared_ptr<Seen> seen) {
  // Flags are given raw pointers to members of these structs, so both must outlive this function.
  // The state pointers and the handler's captured copies of g and l keep them alive after root is
  // returned.
  auto g = std::make_shared<Globals>();
  auto l = std::make_shared<LocalFlags>();
  Command root{.use = "app", .short_ = "App CLI", .version = "1.2.3"};
  root.state = g;
  root.persistentFlags.stringVar(&g->config, "config", "", "path to `file`");
  root.persistentFlags.stringVar(&g->baseURL, "base-url", "", "service base URL");
  root.persistentFlags.stringVar(&g->context, "context", "", "context name");
  // Both names write to g->context, so the later one on the command line wins: `--context b
  // --profile a` leaves a.
  root.persistentFlags.stringVar(&g->context, "profile", "", "alias for --context").hidden = true;
  root.persistentFlags.stringVarP(&g->output, "output", "o", "json", "output format");

  auto record = [seen, g, l](Invocation& inv) -> Result<void> {
    Seen s;
    s.command = inv.cmd.commandPath();
    s.args = inv.args;
    s.argsLenAtDash = inv.argsLenAtDash;
    s.calledAs = inv.calledAs;
    s.config = g->config;
    s.baseURL = g->baseURL;
    s.context = g->context;
    s.output = g->output;
    s.localBaseURL = l->baseURL;
    s.labels = l->labels;
    // The value alone cannot tell `-o json` from the untouched default, which is json too.
    s.outputChanged = inv.changed("output");
    *seen = s;
    return {};
  };

  Command bot{.use = "bot", .short_ = "Manage bots"};
  bot.state = l;
  auto& list = bot.add({.use = "list",
                        .aliases = {"ls"},
                        .short_ = "List bots",
                        .example = "  app bot list -o table",
                        .args = Args::none(),
                        .run = record});
  list.flags.boolVarP(&l->wide, "wide", "w", false, "show more columns");
  list.flags.durationVar(&l->timeout, "timeout", 5min, "how long to wait");
  list.flags.int64Var(&l->limit, "limit", 50, "maximum number of bots");
  list.flags.stringArrayVar(&l->selector, "selector", {}, "label selector (repeatable)");
  auto& del = bot.add({.use = "delete NAME", .short_ = "Delete a bot", .args = Args::exact(1), .run = record});
  del.flags.stringVar(&l->ns, "namespace", "", "namespace").required = true;
  del.flags.stringVar(&l->zeta, "zeta", "", "zeta").required = true;
  bot.add({.use = "create", .short_ = "Create bots", .args = Args::min(1), .run = record});
  bot.add({.use = "logs", .short_ = "Show logs", .args = Args::max(1), .run = record});
  auto& scale = bot.add({.use = "scale", .short_ = "Scale a bot", .args = Args::range(1, 2), .run = record});
  scale.flags.int32Var(&l->replicas, "replicas", 1, "replica count");
  auto& tag = bot.add({.use = "tag", .short_ = "Tag a bot", .run = record});
  tag.flags.stringArrayVar(&l->labels, "label", {"x"}, "label to set");
  bot.add({.use = "nargs", .short_ = "Any arguments", .run = record});
  root.add(std::move(bot));

  Command backup{.use = "backup", .short_ = "Manage backups"};
  backup.add({.use = "list", .short_ = "List backups", .run = record});
  root.add(std::move(backup));

  Command auth{.use = "auth", .short_ = "Authentication commands"};
  auto& setContext = auth.add({.use = "set-context NAME", .short_ = "Set a context", .args = Args::exact(1), .run = record});
  // Same name as the root's persistent flag but a different variable, so baseURL and localBaseURL
  // in Seen show which of the two received a value.
  setContext.flags.stringVar(&l->baseURL, "base-url", "", "base URL of the context");
  auth.state = l;
  root.add(std::move(auth));

  root.add({.use = "secret", .short_ = "Hidden command", .run = record, .hidden = true});
  return root;
}

Outcome run(const std::vector<std::string>& args) {
  auto seen = std::make_shared<Seen>();
  seen->command = "";
  Command root = makeTree(seen);
  std::ostringstream out, err;
  std::istringstream in;
  auto r = execute(root, args, {.out = &out, .err = &err, .in = &in});
  Outcome o;
  o.ok = r.has_value();
  if (!r) o.error = r.error().text();
  o.out = out.str();
  o.err = err.str();
  // The handler stores a command path, so a command that is still empty means no handler ran, as
  // with --help or refused arguments; o.seen then stays unset.
  if (!seen->command.empty()) o.seen = *seen;
  return o;
}

}  // namespace kelvo::cli::testing
