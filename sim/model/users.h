#pragma once
// The platform's user accounts: who can sign in, who is an administrator.
// A fresh simulator starts with a fixed set so that tests and first-time users
// know the e-mail addresses to sign in with.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvo::sim {

struct User {
  std::string id;  // a UUID; also the OAuth subject
  int32_t number = 0;
  std::string email;
  std::string state = "active";  // "active", "invited" or "disabled"
  bool active = true;
  bool is_admin = false;
  bool can_manage_firewall = false;
  bool can_manage_users = false;
  std::map<std::string, bool> feature_toggle;
};

// The administrator of a fresh simulator.
inline constexpr const char* kAdminEmail = "admin@kelvo.local";
// The regular user that signs in unless told otherwise.
inline constexpr const char* kDefaultUserEmail = "dev@kelvo.local";

class UserDirectory {
 public:
  // The fixed starting set: an administrator, a regular user, an invited
  // user who has not signed in yet and a disabled one.
  static UserDirectory seeded();

  const User* byId(const std::string& id) const;
  const User* byEmail(const std::string& email) const;  // letter case ignored
  // Everyone, by user number.
  const std::vector<User>& all() const { return users_; }
  // Adds a regular, active user with the next number and returns it.
  const User& add(const std::string& email);

  nlohmann::json toJson() const;
  static std::optional<UserDirectory> fromJson(const nlohmann::json& j);

 private:
  std::vector<User> users_;
};

}  // namespace kelvo::sim
