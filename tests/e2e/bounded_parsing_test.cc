// Hostile shapes of input in every reader kelvo runs: a few megabytes of
// nesting in the configuration file, a manifest or a JSON answer. Each ends
// with one line naming where the nesting went too deep, and the process
// holds no more than a small multiple of the input beside its fixed cost,
// whatever the depth. A wide document (a million short values) is read, and
// also holds no more than a documented multiple of its size.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/peak_memory.h"
#include "support/process.h"
#include "support/raw_http_server.h"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::httpAnswer;
using kelvo::testing::ProcResult;
using kelvo::testing::RawHttpServer;
using kelvo::testing::RawReply;
using kelvo::testing::TempDir;

// What the process may hold per byte of input: the input itself, the read
// buffer it grew in, and nothing in proportion to the nesting.
constexpr long kBytesPerInputByte = kelvo::testing::memoryBoundKiB(4, 16);

constexpr std::size_t kSize = 4 << 20;  // a few megabytes of nesting

// What a wide YAML document may cost per byte of input: a value takes a
// 48-byte node and its place in its parent's list of children (4 bytes, and
// 4 more while the parent is open), and the densest input that makes a node
// per value spends 2 bytes on it (`a,` in `[a,b,c]`; docs/reliability.md).
// The address sanitizer adds its redzones and shadow to each block and
// holds freed blocks back in its quarantine, which took up to 172 bytes per
// input byte for a flow mapping; the plain build holds the real bound.
#ifdef __SANITIZE_ADDRESS__
constexpr long kWideBytesPerInputByte = 256;
#else
constexpr long kWideBytesPerInputByte = 48;
#endif

// `count` one-letter values cycling through three letters, joined by `sep`:
// no two neighbours alike, so no value shares another's node.
std::string letters(std::size_t count, std::string_view sep) {
  std::string out;
  out.reserve(count * (1 + sep.size()));
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += sep;
    out += "abc"[i % 3];
  }
  return out;
}

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Mappings nested by indentation, one level per line, up to about `bytes`.
std::string blockMappings(std::size_t bytes) {
  std::string out;
  for (std::size_t level = 0; out.size() < bytes; ++level) out += std::string(level, ' ') + "a:\n";
  return out;
}

class BoundedParsing : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.str()}, {"KELVO_CONFIG", config()}, {"KELVO_TOKEN", "t0k3n"}};
  }
  std::string config() const { return home_.str("config.yaml"); }

  ProcResult kelvo(std::vector<std::string> args) const {
    args.insert(args.begin(), kelvo::testing::kelvoBin());
    return kelvo::testing::runProcess({.argv = args, .env = env(), .timeout = 60s});
  }

  // Runs `args` and checks that it failed with the one line `err`, holding at
  // most a few times the input beside what `kelvo --version` holds. A child's
  // peak counts the test's own memory it was forked with (so the figures
  // printed here are at least the test's size), so `--version` is measured in
  // the same state, just before.
  void expectOneLineInBoundedMemory(std::vector<std::string> args, const std::string& err, std::size_t inputBytes,
                                    const std::string& what) const {
    const long baseKiB = kelvo({"--version"}).peakRssKiB;
    const long boundKiB = baseKiB + kBytesPerInputByte * static_cast<long>(inputBytes / 1024);
    auto r = kelvo(std::move(args));
    EXPECT_EQ(r.status, 1) << what << ": " << r.err.substr(0, 300);
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, err) << what;
    report(r, boundKiB, baseKiB, inputBytes, what);
  }

  static void report(const ProcResult& r, long boundKiB, long baseKiB, std::size_t inputBytes, const std::string& what) {
    kelvo::testing::expectPeakMemoryBelow(r, boundKiB, what + ": " + std::to_string(inputBytes / 1024) + " KiB",
                                          " (--version: " + std::to_string(baseKiB / 1024) + " MiB)");
  }

  TempDir home_;
};

TEST_F(BoundedParsing, DeepYamlIsRefusedAtItsLineInBoundedMemory) {
  const std::string manifest = home_.str("manifest.yaml");
  const std::string inConfig = config() + ": yaml: line ";
  const struct {
    std::string what;
    bool isManifest;  // else the configuration file
    std::function<std::string()> text;
    std::string err;
  } cases[] = {
      {"configuration, flow sequences", false, [] { return "contexts: " + repeat("[", kSize); },
       inConfig + "1: exceeded max depth of 200\n"},
      {"configuration, flow mappings", false, [] { return repeat("{a: ", kSize); },
       inConfig + "1: exceeded max depth of 200\n"},
      // The mapping is the first level, so the 201st is on line 200.
      {"configuration, flow on many lines", false, [] { return "users: " + repeat("[\n", kSize); },
       inConfig + "200: exceeded max depth of 200\n"},
      {"configuration, block sequences", false, [] { return repeat("- ", kSize); },
       inConfig + "1: exceeded max depth of 200\n"},
      {"configuration, block mappings", false, [] { return blockMappings(kSize); },
       inConfig + "201: exceeded max depth of 200\n"},
      {"manifest, flow sequences", true, [] { return "kind: bot\nspec: " + repeat("[", kSize); },
       "failed to parse YAML: yaml: line 2: exceeded max depth of 200\n"},
      {"manifest, block mappings", true, [] { return "name: skipped\n---\n" + blockMappings(kSize); },
       "failed to parse YAML: yaml: line 203: exceeded max depth of 200\n"},
  };
  for (const auto& c : cases) {
    std::size_t size = 0;
    {
      const std::string text = c.text();
      size = text.size();
      kelvo::testing::writeFile(c.isManifest ? manifest : config(), text);
    }
    malloc_trim(0);  // the test's own memory counts in its children's peak
    if (!c.isManifest) {
      expectOneLineInBoundedMemory({"auth", "contexts"}, c.err, size, c.what);
      continue;
    }
    // The fault comes before any call (a document before it is skipped), so
    // no service is needed.
    std::filesystem::remove(config());
    expectOneLineInBoundedMemory({"--base-url", "http://127.0.0.1:9", "apply", "-f", manifest}, c.err, size, c.what);
  }
}

TEST_F(BoundedParsing, WideYamlIsReadInMemoryBoundedByItsSize) {
  // Just under the million values a document may hold, in the shapes that
  // spend the fewest bytes on a value; the wide value is a field no reader
  // knows, so each reads successfully.
  constexpr std::size_t kValues = 950'000;
  const std::string manifest = home_.str("manifest.yaml");
  const struct {
    std::string what;
    bool isManifest;  // else the configuration file
    std::function<std::string()> text;
    std::string out;
  } cases[] = {
      {"configuration, flow sequence", false, [&] { return "wide: [" + letters(kValues, ",") + "]\n"; },
       "No contexts found in configuration.\n\n"},
      {"configuration, block sequence of nulls", false, [&] { return "wide:\n" + repeat("-\n", 2 * kValues); },
       "No contexts found in configuration.\n\n"},
      // Keys may repeat in the configuration file; each has a null value.
      {"configuration, flow mapping", false, [&] { return "wide: {" + letters(kValues / 2, ",") + "}\n"; },
       "No contexts found in configuration.\n\n"},
      {"manifest, block mapping", true,
       [&] {
         std::string text = "spec:\n  wide:\n";
         for (std::size_t i = 0; i < kValues / 2; ++i) text += "    k" + std::to_string(i) + ": a\n";
         return text;
       },
       ""},
  };
  for (const auto& c : cases) {
    std::size_t size = 0;
    {
      const std::string text = c.text();
      size = text.size();
      kelvo::testing::writeFile(c.isManifest ? manifest : config(), text);
    }
    malloc_trim(0);
    std::vector<std::string> args = {"auth", "contexts"};
    if (c.isManifest) {
      std::filesystem::remove(config());
      args = {"--base-url", "http://127.0.0.1:9", "apply", "-f", manifest};
    }
    const long baseKiB = kelvo({"--version"}).peakRssKiB;
    auto r = kelvo(args);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err.substr(0, 300);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    report(r, baseKiB + kWideBytesPerInputByte * static_cast<long>(size / 1024), baseKiB, size, c.what);
  }
}

TEST_F(BoundedParsing, DeepJsonAnswersEndWithOneLineInBoundedMemory) {
  // A Connect error whose body nests past any reader's limit: it is no
  // Connect error, so the HTTP status speaks.
  for (const std::string unit : {"[", "{\"a\":"}) {
    const std::string body = repeat(unit, kSize);
    RawHttpServer server([&](std::size_t, const std::string&) {
      return RawReply{.bytes = httpAnswer(503, "Service Unavailable", {"Content-Type: application/json"}, body)};
    });
    expectOneLineInBoundedMemory({"--base-url", server.url(), "bot", "list"}, "unavailable: 503 Service Unavailable\n",
                                 body.size(), "Connect error body " + unit);
  }
}

}  // namespace
