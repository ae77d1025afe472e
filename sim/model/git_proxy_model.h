#pragma once
// A Git proxy addon's own state: its upstream credentials, repository path
// rules and access profiles, under one configuration version.

#include "sim/model/addon_kind_model.h"

namespace kelvo::sim {

class GitProxyModel : public AddonKindModel {
 public:
  static constexpr const char* kSource = "git-proxy";
  static constexpr const char* kKind = "a Git proxy";
};

}  // namespace kelvo::sim
