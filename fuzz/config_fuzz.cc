// The configuration file as loading reads it, then the context a command
// would use, then a save and a second load: what a save writes must load
// back to the same file, or a user's contexts would be lost on the next run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "config/decode.h"
#include "config/encode.h"
#include "fuzz_input.h"

using namespace kelvo::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Config cfg;
  if (!decodeConfig(kelvo::fuzz::asText(data, size), cfg)) return 0;
  (void)cfg.ResolveContext("", "");
  (void)cfg.ResolveContext(cfg.CurrentContext, "http://localhost:8470");

  const std::string saved = encodeConfig(cfg);
  Config again;
  auto reread = decodeConfig(saved, again);
  if (!reread) {
    std::fprintf(stderr, "saved configuration does not load: %s\n%s\n", reread.error().text().c_str(), saved.c_str());
    std::abort();
  }
  // apiVersion and kind are written only when set, and read back with their
  // defaults; everything else must come back as it was.
  again.APIVersion = cfg.APIVersion;
  again.Kind = cfg.Kind;
  if (encodeConfig(again) != saved) {
    std::fprintf(stderr, "saved configuration loads differently:\n%s\n", saved.c_str());
    std::abort();
  }
  return 0;
}
