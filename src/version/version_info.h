#pragma once
// The version report: the values fixed when the client was built, plus the
// outcome of the check for a newer release, printable as one line of text, a
// tab-separated table, JSON or YAML.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::version {

struct VersionInfo {
  std::string Version;
  std::string GitCommit;
  std::string BuildDate;
  std::string ToolchainVersion;
  std::string Platform;
  std::string Compiler;
  // Set only by a successful release check.
  std::string AvailableVersion;
  std::optional<bool> IsLatestVersion;  // nullopt: unknown
  std::string DownloadURL;

  // The report in `format`, matched with exact letter case: "json", "yaml",
  // "table", anything else the one-line text form. With `short_` the version
  // alone, whatever the format. JSON has no final newline; YAML ends with one.
  Result<std::string> Format(std::string_view format, bool short_) const;
  // The one-line text form.
  std::string String() const;
};

// The build values of this binary, with the check fields unset.
VersionInfo BuildVersionInfo();

}  // namespace kelvo::version
