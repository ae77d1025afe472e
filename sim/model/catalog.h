#pragma once
// What the platform can install: bot charts and addon sources with their
// parameters and UI settings. The latest versions can be moved on (test
// control) so that upgrades have something to do.

#include <map>
#include <string>
#include <vector>

#include "kelvo/v1/api.pb.h"

namespace kelvo::sim {

struct Chart {
  std::string name;
  std::string latest_version;
};

struct Catalog {
  std::vector<Chart> charts;
  std::vector<kelvo::v1::AddonSource> sources;
  std::map<std::string, std::string> addon_versions;  // latest version by source name

  // Charts "openclaw" (the default) and "nanobot"; sources git-proxy,
  // mcpproxy, ssh-jumphost, postgres and a disabled openobserve.
  static Catalog seeded();

  const Chart* chart(const std::string& name) const;
  Chart* chart(const std::string& name);
  const kelvo::v1::AddonSource* source(const std::string& name) const;
  std::string addonVersion(const std::string& source) const;
};

inline constexpr const char* kDefaultChart = "openclaw";

}  // namespace kelvo::sim
