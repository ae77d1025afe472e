#pragma once
// One manifest document as `apply` reads it (`genericWorkload`), and the
// rules that turn it into a bot or an addon: which kind it is, its names, a
// bot's chart, an addon's source, parameters and idempotency key. Kept apart
// from the service calls so that every rule can be tested on its own.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest_yaml.h"
#include "core/error.h"

namespace kelvo::manifest {

struct genericMetadata {
  std::string name;
  std::string namespace_;                         // read, not used
  std::map<std::string, std::string> labels;      // read, not used
  std::map<std::string, std::string> annotations; // read, not used
};

struct genericWorkload {
  std::string apiVersion;  // read, not used
  std::string kind;
  genericMetadata metadata;
  // Secondary settings, each used only when its value has the expected type.
  std::map<std::string, YamlNodePtr> spec;
  std::string name;
  std::string displayName;
  std::string chart;
  std::string chartName;
  std::string sourceRef;
  // Present (even empty) or absent: a present mapping wins over spec's.
  std::optional<std::map<std::string, std::string>> parameters;
};

// Decodes one document. An empty document gives an empty workload; unknown
// keys are ignored. Values of the wrong shape are collected into one error:
// "yaml: unmarshal errors: line 3: cannot unmarshal !!map into string".
Result<genericWorkload> decodeWorkload(const YamlNode& doc);

// A document that names no kind, chart or source describes nothing to apply
// and is passed over silently.
bool isSkippedWorkload(const genericWorkload& w);

enum class WorkloadKind { Bot, Addon };

// `kind` in lower case, else bot when a chart is named, else addon when a
// source is. Anything but bot, botinstance or addon fails with
// "unsupported resource kind %q", quoting `kind` as written.
Result<WorkloadKind> workloadKind(const genericWorkload& w);

// `metadata.name`, else the top-level `name`.
std::string manifestName(const genericWorkload& w);
// The top-level `displayName`, else `spec.displayName` when it is text.
std::string workloadDisplayName(const genericWorkload& w);
// What a bot is shown and created as: the display name, else the manifest name.
std::string botLabel(const genericWorkload& w);
// The name a bot is looked up by and the key its creation is made
// idempotent with: the manifest name, else the label.
std::string botLookupName(const genericWorkload& w);
// The first chart named: `chart`, `chartName`, `spec.chartName` (when text,
// even empty), else `spec.chart` (when text); "openclaw" when none is.
std::string botChart(const genericWorkload& w);

// `spec[key]` when it is text / a boolean.
std::optional<std::string> specString(const genericWorkload& w, std::string_view key);
std::optional<bool> specBool(const genericWorkload& w, std::string_view key);

// `sourceRef`, else `spec.sourceRef` when it is text.
std::string addonSource(const genericWorkload& w);
// The top-level `parameters` when present; else `spec.parameters` rendered as
// text ("%v") when it is a mapping with text keys; then "ingressAuthType"
// from `spec.ingressAuthType` or `spec.authType` when either is non-empty
// text. nullopt: no parameters at all.
std::optional<std::map<std::string, std::string>> addonParameters(const genericWorkload& w);
// An addon's creation key: the manifest name, else "<source>-<display name>".
std::string addonIdempotencyKey(const genericWorkload& w);

}  // namespace kelvo::manifest
