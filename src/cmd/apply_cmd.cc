/*
 * Applies a manifest of YAML documents to the service, one after another. runApply reads the whole
 * input, builds the runtime, then decodes each document and hands it to applyBot or applyAddon,
 * which look for an existing resource and update it, or else create it. Both work through an
 * ApplyTarget and print one line per success. The first error ends the run.
 */
#include "cmd/apply_cmd.h"

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cmd/completers.h"
#include "config/files.h"
#include "core/quote.h"
#include "core/read_input.h"
#include "core/yaml_document.h"
#include "kelvo/v1/api.pb.h"
#include "manifest/manifest.h"
#include "output/stream_write.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;
using namespace kelvo::manifest;

// The API group of the resource names printed for applied workloads.
constexpr std::string_view kAPIGroup = "kelvo.dev";

struct ApplyFlags {
  std::string filename;
};

// What one document needs: the service and where the lines go.
struct ApplyTarget {
  // References only: the runtime handle and the invocation in runApply must outlive the target.
  const Context& ctx;
  const v1::KelvoServiceClient& kelvo;
  std::ostream& out;
};

// 2097152 gives "2 MiB", while 1000 is no whole multiple and gives "1000 bytes".
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? fmt::format("{} MiB", bytes / kMiB) : fmt::format("{} bytes", bytes);
}

// Prints a line such as "bot.kelvo.dev/my-bot created". It runs after the service call, so a
// failed write ends the run with the change already made.
Result<void> printApplied(std::ostream& out, std::string_view resource, const std::string& name,
                          std::string_view outcome) {
  return output::writeOutput(out, fmt::format("{}.{}/{} {}\n", resource, kAPIGroup, name, outcome));
}

// Parameters that are absent and parameters that are empty both leave dst as it was.
void setParameters(google::protobuf::Map<std::string, std::string>* dst,
                   const std::optional<std::map<std::string, std::string>>& params) {
  if (!params) return;
  for (const auto& [k, v] : *params) (*dst)[k] = v;
}

Result<void> applyBot(const ApplyTarget& t, const genericWorkload& w) {
  const std::string label = botLabel(w);
  const std::string key = botLookupName(w);

  // Any failed lookup, not only "not found", leads to creation: the service
  // refuses a duplicate there if the bot does exist.
  v1::GetBotRequest get;
  get.set_version(1);
  get.set_name(key);
  if (auto found = t.kelvo.GetBot(t.ctx, get); found && found->has_bot()) {
    const v1::ObjectMeta& meta = found->bot().meta();
    v1::UpdateBotRequest req;
    req.set_version(1);
    // The update addresses the bot by the name and namespace the service returned; the document's
    // label is sent only as the display name.
    req.set_name(meta.name());
    req.set_namespace_(meta.namespace_());
    req.set_display_name(label);
    // Each of these two is set only when the document has it, so a missing setting stays unset in
    // the request instead of being sent as empty or false.
    if (auto provider = specString(w, "defaultModelProvider")) req.set_default_model_provider(*provider);
    if (auto learning = specBool(w, "learningMode")) req.set_learning_mode(*learning);
    if (auto r = t.kelvo.UpdateBot(t.ctx, req); !r)
      return fail(Error::wrap("failed to update bot " + goQuote(meta.name()), std::move(r).error()));
    return printApplied(t.out, "bot", meta.name(), "configured");
  }

  v1::CreateBotRequest req;
  req.set_version(1);
  req.set_name(label);
  req.set_chart(botChart(w));
  // The lookup name doubles as the idempotency key.
  req.set_idempotency_key(key);
  if (auto r = t.kelvo.CreateBot(t.ctx, req); !r)
    return fail(Error::wrap("failed to create bot " + goQuote(label), std::move(r).error()));
  return printApplied(t.out, "bot", label, "created");
}

// The first listed addon that the document names, by name or display name.
std::optional<v1::Addon> findAddon(const ApplyTarget& t, const std::string& name, const std::string& display) {
  v1::ListAddonsRequest list;
  list.set_version(1);
  auto listed = t.kelvo.ListAddons(t.ctx, list);
  if (!listed) return std::nullopt;  // creation follows, as for a missing addon
  for (const v1::Addon& a : listed->addons()) {
    const v1::ObjectMeta& meta = a.meta();
    // The emptiness checks keep a document without a display name from matching any addon that has
    // none either. List order decides between matches: for the name "db", an addon displayed as
    // "db" wins over a later one actually named "db".
    if (meta.name() == name || (!display.empty() && display == meta.display_name()) ||
        (!name.empty() && name == meta.display_name()))
      return a;
  }
  return std::nullopt;
}

Result<void> applyAddon(const ApplyTarget& t, const genericWorkload& w) {
  const std::string name = manifestName(w);
  const std::string source = addonSource(w);
  // Checked before the lookup, so a document needs its source even when it only updates an addon,
  // although the update does not send it.
  if (source.empty()) return fail("missing sourceRef for addon");
  const std::string display = workloadDisplayName(w);
  const auto params = addonParameters(w);

  if (auto match = findAddon(t, name, display)) {
    const std::string& matched = match->meta().name();
    // The display name is sent even when empty, and a missing firewallBypass is sent as false, so
    // removing that line from a document turns the setting off at the next update.
    v1::UpdateAddonRequest req;
    req.set_version(1);
    req.set_name(matched);
    req.set_display_name(display);
    setParameters(req.mutable_parameters(), params);
    // Creation has no such field: only an update applies it.
    req.set_firewall_bypass(specBool(w, "firewallBypass").value_or(false));
    if (auto r = t.kelvo.UpdateAddon(t.ctx, req); !r)
      return fail(Error::wrap("failed to update addon " + goQuote(matched), std::move(r).error()));
    return printApplied(t.out, "addon", matched, "configured");
  }

  v1::CreateAddonRequest req;
  req.set_version(1);
  req.set_source_ref(source);
  setParameters(req.mutable_parameters(), params);
  req.set_display_name(display);
  req.set_idempotency_key(addonIdempotencyKey(w));
  auto created = t.kelvo.CreateAddon(t.ctx, req);
  if (!created) return fail(Error::wrap("failed to create addon " + goQuote(source), std::move(created).error()));
  // If the answer carries no addon metadata, the printed line falls back to the source reference.
  const bool named = created->has_addon() && created->addon().has_meta();
  return printApplied(t.out, "addon", named ? created->addon().meta().name() : source, "created");
}

Result<void> applyWorkloadDoc(const ApplyTarget& t, const genericWorkload& w) {
  TRY(WorkloadKind kind, workloadKind(w));
  // Every kind other than Bot goes to applyAddon, so a new kind needs a branch of its own here.
  return kind == WorkloadKind::Bot ? applyBot(t, w) : applyAddon(t, w);
}

Result<void> runApply(const ApplyFlags& f, const runtimeFactory& runtime, cli::Invocation& inv) {
  if (f.filename.empty()) return fail("must specify -f/--filename");
  // The manifest is read before the runtime is built, so an unreadable file fails without needing
  // one.
  TRY(std::string manifest, readManifest(f.filename, inv.in));
  TRY(RuntimeHandle rt, runtime(inv));
  const ApplyTarget target{rt.ctx, rt.runtime->Kelvo, inv.out};

  // Each document is applied before the next is parsed: a fault further on
  // leaves the earlier documents applied.
  YamlDocumentStream docs(manifest);
  for (;;) {
    auto next = docs.next();
    if (!next) return fail(Error::wrap("failed to parse YAML", std::move(next).error()));
    // An empty optional marks the end of the stream; a manifest that yields no documents succeeds
    // and prints nothing.
    if (!next->has_value()) return {};
    const YamlNode& doc = ***next;
    auto w = decodeWorkload(doc);
    if (!w) return fail(Error::wrap("failed to parse YAML", std::move(w).error()));
    if (isSkippedWorkload(*w)) continue;
    TRY_VOID(applyWorkloadDoc(target, *w));
  }
}

}  // namespace

Result<std::string> readManifest(const std::string& filename, std::istream& in, std::size_t limit) {
  // A failed read of standard input is an error, not a shorter manifest.
  Result<std::string> data = filename == "-" ? readAllInput(in, limit) : config::readWholeFile(filename, limit + 1);
  if (!data) return fail(Error::wrap("failed to read " + filename, std::move(data).error()));
  // Exactly limit bytes pass and one more is refused. That is why the file read above is bounded
  // by limit + 1: a bound of limit could cut an oversized file down to a size that passes.
  if (data->size() > limit)
    return fail(Error::wrap("failed to read " + filename, Error::make("the manifest is larger than " + sizeText(limit))));
  return data;
}

cli::Command newApplyCmd(runtimeFactory runtime) {
  // Shared because the flag writes through a pointer into this object and the run closure reads it
  // later, after this function has returned.
  auto f = std::make_shared<ApplyFlags>();
  cli::Command c{
      .use = "apply -f FILENAME",
      .short_ = "Apply a declarative configuration to a resource by filename or stdin",
      .example = "  # Apply the configuration in bots.yaml\n"
                 "  kelvo apply -f bots.yaml\n"
                 "\n"
                 "  # Apply the YAML passed into stdin\n"
                 "  cat bots.yaml | kelvo apply -f -",
      .args = cli::Args::any(),
      .run = [f, runtime = std::move(runtime)](cli::Invocation& inv) { return runApply(*f, runtime, inv); },
  };
  // The command keeps its own reference too, so the flag's target does not depend on the closure
  // alone.
  c.state = f;
  cli::Flag& filename = c.flags.stringVarP(&f->filename, "filename", "f", "", "that contains the configuration to apply");
  filename.required = true;
  filename.complete = completeFlag(fileNames({"yaml", "yml"}));
  return c;
}

}  // namespace kelvo::cmd
