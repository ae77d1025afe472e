// The manifest reader of `apply`: YAML documents decoded into workloads, as
// for a manifest of 1,000 documents.

#include <string>

#include <benchmark/benchmark.h>

#include "manifest/manifest.h"
#include "manifest/manifest_yaml.h"

namespace kelvo::manifest {
namespace {

// Even indexes give a Bot and odd ones an Addon, so 1,000 documents are 500 of each and both
// shapes weigh equally.
std::string manifest(int docs) {
  std::string text;
  for (int i = 0; i < docs; ++i) {
    if (i % 2 == 0) {
      text += "---\nkind: Bot\nmetadata:\n  name: bench-bot-" + std::to_string(i) +
              "\n  labels:\n    team: bench\ndisplayName: Bench bot\nspec:\n  learningMode: true\n";
    } else {
      text += "---\nkind: Addon\nsourceRef: git-proxy\ndisplayName: bench-addon-" + std::to_string(i) +
              "\nspec:\n  firewallBypass: true\n  parameters:\n    size: 3\n    tier: small\n";
    }
  }
  return text;
}

void ManifestDecoder(benchmark::State& state) {
  const std::string text = manifest(1000);
  for (auto _ : state) {
    // Reading uses the stream up, so each iteration starts a new one over the same text.
    YamlDocumentStream docs(text);
    int decoded = 0;
    while (true) {
      auto doc = docs.next();
      // A read error and the end of the stream both stop here; the count below tells them apart.
      if (!doc || !*doc) break;
      auto w = decodeWorkload(***doc);
      decoded += w.has_value();
    }
    // This 1000 and the one in the item count must match the argument of manifest() above.
    if (decoded != 1000) state.SkipWithError("not every document decoded");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1000));
}
BENCHMARK(ManifestDecoder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::manifest
