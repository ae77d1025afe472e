/*
 * Turns a VersionInfo into one of several text layouts. BuildVersionInfo fills in the build
 * values, the release check's fields may be set afterwards, and Format picks the layout. JSON and
 * YAML both walk the list made by fields(), so an entry added there shows up in both, while the
 * table and the one-line text name their values themselves and have to be changed separately.
 */
#include "version/version_info.h"

#include <vector>

#include <fmt/format.h>

#include "core/build_info.h"
#include "core/json_string.h"
#include "core/yaml_scalar.h"
#include "version/toolchain.h"

namespace kelvo::version {
namespace {

// Key order and omissions are shared by the JSON and YAML forms.
struct Field {
  // A view, not a copy: the keys have to be string literals or other text that outlives the Field.
  std::string_view key;
  std::string value;
  bool isBool = false;  // value is "true" or "false"
};

std::vector<Field> fields(const VersionInfo& v) {
  std::vector<Field> out = {
      {"version", v.Version},
      {"gitCommit", v.GitCommit},
      {"buildDate", v.BuildDate},
      {"toolchainVersion", v.ToolchainVersion},
      {"platform", v.Platform},
      {"compiler", v.Compiler},
  };
  if (!v.AvailableVersion.empty()) out.push_back({"availableVersion", v.AvailableVersion});
  // Tests whether the optional holds a value, not the value itself, so a known false is still
  // written out.
  if (v.IsLatestVersion) out.push_back({"isLatestVersion", *v.IsLatestVersion ? "true" : "false", true});
  if (!v.DownloadURL.empty()) out.push_back({"downloadUrl", v.DownloadURL});
  return out;
}

std::string toJSON(const VersionInfo& v) {
  std::string out = "{";
  bool first = true;
  for (const auto& f : fields(v)) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += goJSONString(f.key);
    out += ": ";
    // Booleans go out bare; quoted, they would read back as strings.
    out += f.isBool ? f.value : goJSONString(f.value);
  }
  out += "\n}";
  return out;
}

std::string toYAML(const VersionInfo& v) {
  std::string out;
  // yamlEntry would put quotes around "true" to keep it a string, so booleans bypass it.
  for (const auto& f : fields(v)) out += f.isBool ? fmt::format("{}: {}\n", f.key, f.value) : yamlEntry(f.key, f.value);
  return out;
}

// An unknown result does not count as outdated, so no download notice appears without a finished
// check.
bool outdated(const VersionInfo& v) { return v.IsLatestVersion.has_value() && !*v.IsLatestVersion; }

std::string toTable(const VersionInfo& v) {
  std::string status = "Up to date";
  if (outdated(v)) {
    status = fmt::format("Outdated (Download: {})", v.DownloadURL);
  } else if (v.Version == "dev") {
    status = "Development build";
  }
  return fmt::format("VERSION\t\tAVAILABLE\tSTATUS\t\t\tCOMMIT\tBUILD DATE\t\tPLATFORM\n{}\t{}\t\t{}\t{}\t{}\t{}",
                     v.Version, v.AvailableVersion.empty() ? "n/a" : v.AvailableVersion, status, v.GitCommit,
                     v.BuildDate, v.Platform);
}

std::string toText(const VersionInfo& v) {
  std::string out =
      fmt::format("kelvo version {} (commit: {}, built at: {}, platform: {}, toolchain: {})", v.Version,
                  v.GitCommit, v.BuildDate, v.Platform, v.ToolchainVersion);
  if (outdated(v))
    out += fmt::format("\nNotice: A newer version is available ({}). Download at: {}", v.AvailableVersion,
                       v.DownloadURL);
  return out;
}

}  // namespace

Result<std::string> VersionInfo::Format(std::string_view format, bool short_) const {
  // Tested before the format, so a short request for JSON still gives the bare version.
  if (short_) return Version;
  if (format == "json") return toJSON(*this);
  if (format == "yaml") return toYAML(*this);
  if (format == "table") return toTable(*this);
  // An unrecognised format falls through to here and is not an error.
  return toText(*this);
}

std::string VersionInfo::String() const { return toText(*this); }

VersionInfo BuildVersionInfo() {
  VersionInfo v;
  v.Version = buildinfo::kVersion;
  v.GitCommit = buildinfo::kGitCommit;
  v.BuildDate = buildinfo::kBuildDate;
  v.ToolchainVersion = toolchainVersion();
  v.Platform = platform();
  v.Compiler = compilerName();
  return v;
}

}  // namespace kelvo::version
