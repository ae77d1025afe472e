#pragma once
// An MCP proxy addon's own state: its upstreams with their tools and
// secrets, profiles and access tokens.

#include "sim/model/addon_kind_model.h"

namespace kelvo::sim {

class McpProxyModel : public AddonKindModel {
 public:
  static constexpr const char* kSource = "mcpproxy";
  static constexpr const char* kKind = "an MCP proxy";
};

}  // namespace kelvo::sim
