/*
 * Chooses an addon's kind model from its source name and passes hooks and state on to whichever
 * alternative the variant holds. The hooks are not virtual: std::visit hands over the concrete
 * type, so a method a kind declares hides the default in AddonKindModel. A source that matches no
 * kind stays std::monostate and is skipped throughout.
 */
#include "sim/model/addon_model.h"

#include <nlohmann/json.hpp>

namespace kelvo::sim {
namespace {

// The pointer is never read; it only lets Kinds be deduced from AddonModel.
template <class... Kinds>
AddonModel modelFor(const std::string& source, std::variant<std::monostate, Kinds...>*) {
  AddonModel m;
  ((source == Kinds::kSource ? (void)m.emplace<Kinds>() : (void)0), ...);
  return m;
}

// Calls f on the kind model, if there is one.
template <class M, class F>
void withKind(M& m, F&& f) {
  std::visit(
      [&](auto& kind) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(kind)>, std::monostate>) f(kind);
      },
      m);
}

}  // namespace

nlohmann::json AddonKindModel::toJson() const { return nlohmann::json::object(); }

AddonModel addonModelFor(const std::string& source) { return modelFor(source, static_cast<AddonModel*>(nullptr)); }

void addonCreated(AddonModel& m, kelvo::v1::Addon& a) {
  withKind(m, [&](auto& kind) { kind.created(a); });
}

void addonReady(AddonModel& m, kelvo::v1::Addon& a) {
  withKind(m, [&](auto& kind) { kind.ready(a); });
}

nlohmann::json addonModelJson(const AddonModel& m) {
  nlohmann::json j;
  withKind(m, [&](const auto& kind) { j = kind.toJson(); });
  return j;
}

Result<AddonModel> loadAddonModel(const std::string& source, const nlohmann::json& j) {
  AddonModel m = addonModelFor(source);
  Result<void> loaded;
  // Null is read as an empty object, because json::value() throws on null.
  withKind(m, [&](auto& kind) { loaded = kind.loadJson(j.is_null() ? nlohmann::json::object() : j); });
  if (!loaded) return fail(loaded.error());
  return m;
}

}  // namespace kelvo::sim
