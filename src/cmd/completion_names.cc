/*
 * Collects the words that shell completion offers for names kept in the configuration file or on
 * the service. completionNames picks the source by the completer's kind: contexts come from the
 * file alone, while the other kinds build a runtime and share one deadline. Names pass through
 * addCandidate, which decides whether they are fit to be offered. A failing step returns its error
 * through TRY, so no partial list comes back.
 */
#include "cmd/completion_names.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "client/runtime.h"
#include "config/config.h"
#include "core/context.h"
#include "core/quote.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;
using Kind = Completer::Kind;

std::string globalFlag(cli::Command& cmd, std::string_view name) {
  // An unknown flag, or one without a value function, reads as empty, so callers need no case of
  // their own for it.
  const cli::Flag* f = cmd.findFlag(name);
  return f && f->value ? f->value() : std::string();
}

// Adds "name\tdescription" (the name alone when the description says no
// more). A name that holds a character that is not printable is left out
// here, before a tab in it could pass for the separator; the printer of
// `__complete` makes the description inert.
void addCandidate(std::vector<std::string>& out, const std::string& name, const std::string& description = "") {
  if (name.empty() || escapeControls(name) != name) return;
  out.push_back(description.empty() || description == name ? name : name + "\t" + description);
}

// ASCII only, whatever the locale: "SSH-Jumphost" becomes "sshjumphost", and other bytes are
// dropped like punctuation.
std::string lettersAndDigits(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

Result<config::Config> loadConfig(cli::Command& cmd) { return config::LoadConfig(globalFlag(cmd, "config")); }

// A runtime without a token refresher: an expired token is sent as it is and
// refused, so a completion never signs in again nor rewrites the file.
Result<std::shared_ptr<client::Runtime>> readOnlyRuntime(cli::Command& cmd) {
  TRY(config::Config loaded, loadConfig(cmd));
  auto cfg = std::make_shared<config::Config>(std::move(loaded));
  // Resolved before `cfg` is moved into the runtime below.
  TRY(auto resolved, cfg->ResolveContext(globalFlag(cmd, "context"), globalFlag(cmd, "base-url")));
  return client::NewRuntime(resolved.second.BaseURL, resolved.first, std::move(cfg), nullptr);
}

Result<v1::ListBotsResponse> listBots(const client::Runtime& rt, const Context& ctx) {
  v1::ListBotsRequest req;
  req.set_version(1);
  return rt.Kelvo.ListBots(ctx, req);
}

Result<v1::ListAddonsResponse> listAddons(const client::Runtime& rt, const Context& ctx) {
  v1::ListAddonsRequest req;
  req.set_version(1);
  return rt.Kelvo.ListAddons(ctx, req);
}

}  // namespace

bool addonSourceMatches(const std::string& sourceRef, const std::string& source) {
  // The test runs one way: source "ssh" accepts "ssh-jumphost", but source "ssh-jumphost" does not
  // accept "ssh".
  return lettersAndDigits(sourceRef).starts_with(lettersAndDigits(source));
}

Result<std::vector<std::string>> completionNames(const Completer& c, cli::Command& cmd) {
  std::vector<std::string> out;
  // Answered before a runtime is built, so contexts can be offered even when none of them
  // resolves.
  if (c.kind == Kind::Contexts) {
    TRY(config::Config cfg, loadConfig(cmd));
    for (const auto& named : cfg.Contexts) addCandidate(out, named.Name);
    return out;
  }

  TRY(std::shared_ptr<client::Runtime> rt, readOnlyRuntime(cmd));
  // The clock starts here, once: if listing bots takes 1.5 seconds, listing addons has 0.5 left.
  const Context ctx = Context::background().withTimeout(kCompletionCallLimit);
  switch (c.kind) {
    case Kind::Bots: {
      TRY(auto resp, listBots(*rt, ctx));
      for (const auto& b : resp.bots()) addCandidate(out, b.meta().name(), b.meta().display_name());
      break;
    }
    case Kind::Addons: {
      TRY(auto resp, listAddons(*rt, ctx));
      for (const auto& a : resp.addons()) {
        if (c.addonSource.empty() || addonSourceMatches(a.source_ref(), c.addonSource))
          addCandidate(out, a.meta().name(), a.meta().display_name());
      }
      break;
    }
    case Kind::AddonSources: {
      v1::ListAddonSourcesRequest req;
      req.set_version(1);
      TRY(auto resp, rt->Kelvo.ListAddonSources(ctx, req));
      for (const auto& s : resp.sources()) addCandidate(out, s.name(), s.display_name());
      break;
    }
    case Kind::WorkloadNamespaces: {
      TRY(auto bots, listBots(*rt, ctx));
      TRY(auto addons, listAddons(*rt, ctx));
      // The set drops repeats and sorts: bots in "b" and "a" and an addon in "a" give "a", "b".
      std::set<std::string> seen;
      for (const auto& b : bots.bots()) seen.insert(b.meta().namespace_());
      for (const auto& a : addons.addons()) seen.insert(a.meta().namespace_());
      for (const auto& n : seen) addCandidate(out, n);
      break;
    }
    // Files and Values land here and give an empty list.
    default:
      break;
  }
  return out;
}

}  // namespace kelvo::cmd
