#pragma once
// The per-kind part of an addon record: one of the kind models, or nothing
// for kinds that keep no state of their own (postgres). Adding a kind is a
// class of its own and one entry in AddonModel.

#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "kelvo/v1/api.pb.h"
#include "sim/model/git_proxy_model.h"
#include "sim/model/mcp_proxy_model.h"
#include "sim/model/ssh_jump_host_model.h"

namespace kelvo::sim {

using AddonModel = std::variant<std::monostate, GitProxyModel, McpProxyModel, SshJumpHostModel>;

// A fresh model for an addon made from `source`.
AddonModel addonModelFor(const std::string& source);
// The model's hooks (nothing for std::monostate).
void addonCreated(AddonModel& m, kelvo::v1::Addon& a);
void addonReady(AddonModel& m, kelvo::v1::Addon& a);
// The model in the state file: null for a kind without one.
nlohmann::json addonModelJson(const AddonModel& m);
// The model of an addon made from `source`, as addonModelJson() wrote it.
Result<AddonModel> loadAddonModel(const std::string& source, const nlohmann::json& j);

}  // namespace kelvo::sim
