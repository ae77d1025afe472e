// Manifests as `apply` reads them: every document of the stream decoded and
// planned (kind, names, chart, source, parameters, keys) exactly as before
// the service is called.

#include <cstddef>
#include <cstdint>

#include "manifest/manifest.h"
#include "manifest/manifest_yaml.h"
#include "fuzz_input.h"

using namespace kelvo::manifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YamlDocumentStream docs(kelvo::fuzz::asText(data, size));
  for (;;) {
    auto next = docs.next();
    if (!next || !next->has_value()) break;
    auto w = decodeWorkload(***next);
    if (!w || isSkippedWorkload(*w)) continue;
    auto kind = workloadKind(*w);
    if (!kind) continue;
    if (*kind == WorkloadKind::Bot) {
      (void)botLabel(*w);
      (void)botLookupName(*w);
      (void)botChart(*w);
      (void)specString(*w, "defaultModelProvider");
      (void)specBool(*w, "learningMode");
    } else {
      (void)manifestName(*w);
      (void)addonSource(*w);
      (void)workloadDisplayName(*w);
      (void)addonParameters(*w);
      (void)addonIdempotencyKey(*w);
      (void)specBool(*w, "firewallBypass");
    }
  }
  return 0;
}
