#pragma once
// `kelvo apply -f FILE`: creates or updates bots and addons described by a
// YAML manifest, one document after another, printing one line per workload.

#include <cstddef>
#include <iosfwd>
#include <string>

#include "cli/command.h"
#include "cmd/runtime_factory.h"
#include "core/error.h"

namespace kelvo::cmd {

// The largest manifest read. Real manifests are a few kilobytes per
// workload; the cap keeps a wrong file from being read into memory whole.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{16} << 20;

cli::Command newApplyCmd(runtimeFactory runtime);

// The whole manifest: standard input for "-", else the named file. A read
// failure or a manifest over `limit` bytes is "failed to read %s: %w".
Result<std::string> readManifest(const std::string& filename, std::istream& in,
                                 std::size_t limit = kMaxManifestBytes);

}  // namespace kelvo::cmd
