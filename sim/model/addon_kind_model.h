#pragma once
// What an addon of one kind keeps beyond its Addon record: the credentials and
// rules of a Git proxy, the upstreams of an MCP proxy, the keys and hosts of an
// SSH jump host. Each kind is a class of its own, derived from this one, held
// by the addon's record (AddonRecord::model) and reached through it with
// World::addonModel<Kind>(), so the procedures of a kind's tree go into that
// class and World stays the keeper of records, quotas and transitions.
//
// A kind overrides what it needs; the defaults keep nothing and do nothing.

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::sim {

struct AddonKindModel {
  // The addon has just been made and is Pending.
  void created(kelvo::v1::Addon&) {}
  // An install or upgrade of the addon has finished.
  void ready(kelvo::v1::Addon&) {}
  // The kind's state in the state file, and back.
  nlohmann::json toJson() const;
  Result<void> loadJson(const nlohmann::json&) { return {}; }
};

}  // namespace kelvo::sim
