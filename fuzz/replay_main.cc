// Replays saved fuzz inputs through a target's entry point in the ordinary
// build, so that the seed inputs and every crash once found keep passing:
//   kelvo_fuzz_replay TARGET DIR...
// runs each file in each folder (names starting with "." are passed over).
// A crash or a sanitizer report fails the process; a folder that cannot be
// read is an error too, so a misspelt path cannot pass by replaying nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "replay_targets.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsIn(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && !it->path().filename().string().starts_with(".")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET DIR...\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  const auto* target = std::find_if(std::begin(kReplayTargets), std::end(kReplayTargets),
                                    [&](const ReplayTarget& t) { return t.name == name; });
  if (target == std::end(kReplayTargets)) {
    std::fprintf(stderr, "unknown target %s\n", argv[1]);
    return 2;
  }

  std::size_t replayed = 0;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    const std::vector<fs::path> files = inputsIn(argv[i], ec);
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "%s: cannot read\n", file.c_str());
        return 1;
      }
      target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  std::printf("%s: replayed %zu inputs\n", argv[1], replayed);
  return 0;
}
