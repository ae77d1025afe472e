/*
 * Builds the starting set of charts and addon sources and answers lookups by name. A source begins
 * with the settings makeSource gives it, then seeded() adds its UI sections and parameters and
 * overrides what differs. The latest addon versions sit in a map of their own, tied to the sources
 * only by name. Lookups scan the vectors and return pointers into them, null when the name is
 * unknown, so a pointer must not be kept across a change to the vector.
 */
#include "sim/model/catalog.h"

#include <algorithm>

namespace kelvo::sim {
namespace {

using kelvo::v1::AddonParameterSpec;
using kelvo::v1::AddonSource;

// The resource type comes last and defaults to empty, as only a quantity such as storageSize names
// one.
AddonParameterSpec param(std::string type, bool required, std::string def, std::string description,
                         std::string resource_type = "") {
  AddonParameterSpec p;
  p.set_type(std::move(type));
  p.set_resource_type(std::move(resource_type));
  p.set_required(required);
  p.set_default_value(std::move(def));
  p.set_description(std::move(description));
  return p;
}

// Sets what the sources share: enabled, terminal supported, CPU and memory changeable, and an
// ingressAuthType parameter. The disk is left unchangeable, so a source that allows resizing must
// say so itself.
AddonSource makeSource(std::string name, std::string display, std::string description, std::string cpu,
                   std::string memory, std::string disk) {
  AddonSource s;
  s.set_name(std::move(name));
  s.set_display_name(std::move(display));
  s.set_description(std::move(description));
  // The name is read back from the message because the argument has already been moved from.
  s.set_icon("https://assets.kelvo.local/icons/" + s.name() + ".svg");
  s.set_enabled(true);
  s.set_terminal_supported(true);
  s.mutable_default_allocation()->set_cpu(std::move(cpu));
  s.mutable_default_allocation()->set_memory(std::move(memory));
  s.mutable_default_allocation()->set_disk(std::move(disk));
  s.mutable_allocation_changeable()->set_cpu(true);
  s.mutable_allocation_changeable()->set_memory(true);
  (*s.mutable_parameters())["ingressAuthType"] =
      param("enum", false, "sso", "Authentication in front of the addon's ingress: sso, basic or none");
  return s;
}

}  // namespace

Catalog Catalog::seeded() {
  Catalog c;
  c.charts = {{"openclaw", "2.3.1"}, {"nanobot", "0.9.4"}};

  using S = kelvo::v1::AddonUISection;
  AddonSource git = makeSource("git-proxy", "Git Proxy",
                           "Mediates bots' access to Git servers with per-path rules and stored credentials.", "250m",
                           "256Mi", "1Gi");
  for (S f : {kelvo::v1::ADDON_UI_SECTION_DETAILS, kelvo::v1::ADDON_UI_SECTION_EGRESS,
              kelvo::v1::ADDON_UI_SECTION_GIT_PROXY, kelvo::v1::ADDON_UI_SECTION_ASSIGN_BOTS})
    git.add_ui_features(f);
  (*git.mutable_parameters())["defaultHost"] =
      param("string", false, "github.com", "Git host used when a rule names none");
  // Set for this source alone; the others keep the message's default.
  git.set_default_firewall_bypass(true);

  AddonSource mcp = makeSource("mcpproxy", "MCPProxy", "Fronts Model Context Protocol servers for bots, with tool review.",
                           "250m", "256Mi", "1Gi");
  for (S f : {kelvo::v1::ADDON_UI_SECTION_DETAILS, kelvo::v1::ADDON_UI_SECTION_EGRESS,
              kelvo::v1::ADDON_UI_SECTION_ASSIGN_BOTS, kelvo::v1::ADDON_UI_SECTION_OTLP})
    mcp.add_ui_features(f);
  (*mcp.mutable_parameters())["logLevel"] = param("enum", false, "info", "Log level: debug, info, warn or error");

  AddonSource ssh = makeSource("ssh-jumphost", "SSH JumpHost", "An SSH entry point from which users reach their bots.",
                           "100m", "128Mi", "1Gi");
  for (S f : {kelvo::v1::ADDON_UI_SECTION_DETAILS, kelvo::v1::ADDON_UI_SECTION_INGRESS,
              kelvo::v1::ADDON_UI_SECTION_SSH_KEYS})
    ssh.add_ui_features(f);
  (*ssh.mutable_parameters())["port"] = param("integer", false, "2222", "TCP port of the SSH service");

  AddonSource pg = makeSource("postgres", "PostgreSQL", "A PostgreSQL database run by CloudNativePG, with backups.", "500m",
                          "1Gi", "5Gi");
  for (S f : {kelvo::v1::ADDON_UI_SECTION_DETAILS, kelvo::v1::ADDON_UI_SECTION_BACKUPS,
              kelvo::v1::ADDON_UI_SECTION_PG_NATIVE_BACKUPS, kelvo::v1::ADDON_UI_SECTION_ASSIGN_SUPERADMIN,
              kelvo::v1::ADDON_UI_SECTION_ADMIN_PASSWORD})
    pg.add_ui_features(f);
  pg.add_ui_install_settings(kelvo::v1::ADDON_UI_INSTALL_SETTING_CNPG_INSTANCE_SELECTOR);
  // The one source whose disk may be changed, on top of the CPU and memory that makeSource allows.
  pg.mutable_allocation_changeable()->set_disk(true);
  (*pg.mutable_parameters())["databaseName"] = param("string", true, "", "Name of the database to create");
  (*pg.mutable_parameters())["postgresVersion"] = param("string", false, "16", "Major PostgreSQL version");
  (*pg.mutable_parameters())["storageSize"] = param("quantity", false, "5Gi", "Size of the data volume", "storage");

  AddonSource obs = makeSource("openobserve", "OpenObserve", "Logs, metrics and traces for bots and addons.", "500m",
                           "1Gi", "10Gi");
  obs.add_ui_features(kelvo::v1::ADDON_UI_SECTION_DETAILS);
  obs.add_ui_install_settings(kelvo::v1::ADDON_UI_INSTALL_SETTING_OPENOBSERVE_INSTANCE_SELECTOR);
  // Overrides the true set by makeSource. source() does not look at this flag, so a caller that
  // must not offer disabled sources has to check it.
  obs.set_enabled(false);

  // The list copies the messages, so later edits to the local variables would not reach the
  // catalog.
  c.sources = {git, mcp, ssh, pg, obs};
  // The keys must equal the source names set above: addonVersion() answers "1.0.0" for a name it
  // does not find here, without reporting an error.
  c.addon_versions = {{"git-proxy", "1.4.0"},
                      {"mcpproxy", "0.7.2"},
                      {"ssh-jumphost", "1.1.0"},
                      {"postgres", "16.4.0"},
                      {"openobserve", "0.10.0"}};
  return c;
}

const Chart* Catalog::chart(const std::string& name) const {
  auto it = std::find_if(charts.begin(), charts.end(), [&](const Chart& c) { return c.name == name; });
  return it == charts.end() ? nullptr : &*it;
}

// The pointer is mutable so that a caller can move latest_version on in place.
Chart* Catalog::chart(const std::string& name) {
  auto it = std::find_if(charts.begin(), charts.end(), [&](const Chart& c) { return c.name == name; });
  return it == charts.end() ? nullptr : &*it;
}

const kelvo::v1::AddonSource* Catalog::source(const std::string& name) const {
  auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.name() == name; });
  return it == sources.end() ? nullptr : &*it;
}

std::string Catalog::addonVersion(const std::string& source) const {
  auto it = addon_versions.find(source);
  return it == addon_versions.end() ? "1.0.0" : it->second;
}

}  // namespace kelvo::sim
