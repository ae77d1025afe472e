#pragma once
// Clears the variables that steer configuration lookups for one test and
// puts the caller's values back afterwards.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kelvo::config::testing {

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"KELVO_TOKEN",  "KELVO_CONTEXT",   "KELVO_BASE_URL", "KELVO_DEFAULT_BASE_URL",
                                           "KELVO_CONFIG", "XDG_CONFIG_HOME", "HOME"};
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kelvo::config::testing
