/*
 * Keeps the user accounts in a vector and carries them to and from JSON. A directory starts as the
 * fixed set from seeded() or as the list that fromJson() reads, and add() appends to it. Lookups
 * scan the vector and return pointers into it, so a pointer or reference obtained earlier may no
 * longer be valid after add().
 */
#include "sim/model/users.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace kelvo::sim {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower() is undefined for a negative char other than
  // EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

UserDirectory UserDirectory::seeded() {
  UserDirectory d;
  // Fixed identifiers keep a fresh simulator reproducible from run to run.
  d.users_.push_back(User{.id = "0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0001",
                          .number = 1,
                          .email = kAdminEmail,
                          .is_admin = true,
                          .can_manage_firewall = true,
                          .can_manage_users = true,
                          .feature_toggle = {{"addons", true}, {"network_usage", true}, {"terminal", true}}});
  d.users_.push_back(User{.id = "0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0002",
                          .number = 2,
                          .email = kDefaultUserEmail,
                          .feature_toggle = {{"addons", true}, {"network_usage", true}, {"terminal", true}}});
  d.users_.push_back(User{.id = "0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0003",
                          .number = 3,
                          .email = "invited@kelvo.local",
                          .state = "invited",
                          .active = false});
  d.users_.push_back(User{.id = "0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a0004",
                          .number = 4,
                          .email = "former@kelvo.local",
                          .state = "disabled",
                          .active = false});
  return d;
}

const User* UserDirectory::byId(const std::string& id) const {
  auto it = std::find_if(users_.begin(), users_.end(), [&](const User& u) { return u.id == id; });
  return it == users_.end() ? nullptr : &*it;
}

const User* UserDirectory::byEmail(const std::string& email) const {
  // Both sides are lowered only for the comparison, so the stored address keeps the case it was
  // given in.
  std::string want = lower(email);
  auto it = std::find_if(users_.begin(), users_.end(), [&](const User& u) { return lower(u.email) == want; });
  return it == users_.end() ? nullptr : &*it;
}

const User& UserDirectory::add(const std::string& email) {
  int32_t next = 1;
  // Takes the highest number and not the count, since a loaded list can have gaps: users 1 and 7
  // make the next one 8.
  for (const auto& u : users_) next = std::max(next, u.number + 1);
  char id[40];
  // Four digits complete the last group of the UUID, so user 5 ends in 5e0d6c2a0005. The modulo
  // keeps the text at 36 characters, which fits the buffer with its terminating zero.
  std::snprintf(id, sizeof id, "0b1f6a52-3c1e-4d7a-9a43-5e0d6c2a%04d", next % 10000);
  users_.push_back(User{.id = id, .number = next, .email = email,
                        .feature_toggle = {{"addons", true}, {"network_usage", true}, {"terminal", true}}});
  return users_.back();
}

nlohmann::json UserDirectory::toJson() const {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& u : users_) {
    arr.push_back({{"id", u.id},
                   {"number", u.number},
                   {"email", u.email},
                   {"state", u.state},
                   {"active", u.active},
                   {"is_admin", u.is_admin},
                   {"can_manage_firewall", u.can_manage_firewall},
                   {"can_manage_users", u.can_manage_users},
                   {"feature_toggle", u.feature_toggle}});
  }
  return arr;
}

std::optional<UserDirectory> UserDirectory::fromJson(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  UserDirectory d;
  try {
    for (const auto& e : j) {
      User u;
      u.id = e.at("id").get<std::string>();
      u.number = e.at("number").get<int32_t>();
      u.email = e.at("email").get<std::string>();
      // The three fields above must be present, or at() throws. From here on a missing field takes
      // the same default as in User, so a shorter record still loads.
      u.state = e.value("state", "active");
      u.active = e.value("active", true);
      u.is_admin = e.value("is_admin", false);
      u.can_manage_firewall = e.value("can_manage_firewall", false);
      u.can_manage_users = e.value("can_manage_users", false);
      u.feature_toggle = e.value("feature_toggle", std::map<std::string, bool>{});
      d.users_.push_back(std::move(u));
    }
  } catch (const nlohmann::json::exception&) {
    // One bad record refuses the whole list; a missing required field and a value of the wrong
    // type both end here.
    return std::nullopt;
  }
  return d;
}

}  // namespace kelvo::sim
