// Addon layouts: the addon table, the addon source table and the addon
// source listing.

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/v1/api.pb.h"
#include "output/resource_tables.h"
#include "output/table_cells.h"
#include "output/table_registry.h"

namespace kelvo::output {
namespace {

using kelvo::v1::AddonSource;

Result<void> renderAddons(const kelvo::v1::ListAddonsResponse& msg, std::ostream& out) {
  // For an empty list the notice replaces the header, and the result is success even if writing
  // the notice fails. Only the table path passes on a result from the writer.
  if (msg.addons().empty()) {
    (void)writeLine(out, "No addons found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"NAME", "DISPLAY NAME", "SOURCE", "PHASE", "VERSION", "INGRESS"});
  for (const auto& addon : msg.addons()) {
    writeRow(tw, {addon.meta().name(), addon.meta().display_name(), addon.source_ref(), addon.phase(),
                  addon.version(), addon.ingress_url()});
  }
  return tw.flush();
}

Result<void> renderAddonSources(const kelvo::v1::ListAddonSourcesResponse& msg, std::ostream& out) {
  if (msg.sources().empty()) {
    (void)writeLine(out, "No addon sources found.");
    return {};
  }
  TabWriter tw(out);
  writeRow(tw, {"NAME", "DISPLAY NAME", "DEFAULT FIREWALL BYPASS", "DESCRIPTION"});
  for (const auto& source : msg.sources()) {
    writeRow(tw, {source.name(), source.display_name(), boolText(source.default_firewall_bypass()),
                  source.description()});
  }
  return tw.flush();
}

// Value names of a repeated enum field joined by ", ".
template <typename Values>
std::string enumList(const google::protobuf::EnumDescriptor* type, const Values& values) {
  std::string text;
  // The elements of a repeated enum field are iterated as plain ints, so the descriptor has to be
  // passed along to find their names.
  for (int value : values) {
    // The separator goes before each name but the first: A and B give "A, B", and an empty field
    // gives an empty string.
    if (!text.empty()) text += ", ";
    text += enumText(type, value);
  }
  return text;
}

// The fixed fields are printed even when empty, so the listing has the same rows for each source;
// only the parameter table is optional.
Result<void> renderAddonSource(const AddonSource& source, std::ostream& out) {
  TabWriter tw(out);
  writeRow(tw, {"FIELD", "VALUE"});
  writeRow(tw, {"Name", source.name()});
  writeRow(tw, {"Display Name", source.display_name()});
  writeRow(tw, {"Description", source.description()});
  writeRow(tw, {"Icon", source.icon()});
  writeRow(tw, {"Enabled", boolText(source.enabled())});
  writeRow(tw, {"Default Firewall Bypass", boolText(source.default_firewall_bypass())});
  writeRow(tw, {"UI Features", enumList(kelvo::v1::AddonUISection_descriptor(), source.ui_features())});
  writeRow(tw, {"UI Install Settings",
                enumList(kelvo::v1::AddonUIInstallSetting_descriptor(), source.ui_install_settings())});
  if (!source.parameters().empty()) {
    // Sorted by name so the same source always prints the same way.
    std::vector<std::pair<std::string_view, const kelvo::v1::AddonParameterSpec*>> params;
    // The vector holds views of the map's keys and pointers to its values, not copies. They stay
    // valid because source outlives the vector and is not changed here.
    for (const auto& [name, param] : source.parameters()) params.emplace_back(name, &param);
    // Pairs compare by name first, and map keys are unique, so the pointers never decide the
    // order. Names compare by byte value: "Port" sorts before "host".
    std::sort(params.begin(), params.end());
    // An empty line has no tab, so it ends the FIELD/VALUE block and long parameter names do not
    // widen that listing.
    tw.write("\n");
    writeRow(tw, {"PARAMETER", "TYPE", "RESOURCE TYPE", "REQUIRED", "DEFAULT", "DESCRIPTION"});
    for (const auto& [name, param] : params) {
      writeRow(tw, {name, param->type(), param->resource_type(), boolText(param->required()), param->default_value(),
                    param->description()});
    }
  }
  return tw.flush();
}

}  // namespace

// Each entry ties a response type to the renderer that takes it, so the two template arguments
// must agree. The array is static because the span only points to it.
std::span<const TableLayout> addonTables() {
  static constexpr TableLayout kLayouts[] = {
      layoutOf<kelvo::v1::ListAddonsResponse, renderAddons>(),
      layoutOf<kelvo::v1::ListAddonSourcesResponse, renderAddonSources>(),
      layoutOf<AddonSource, renderAddonSource>(),
  };
  return kLayouts;
}

}  // namespace kelvo::output
