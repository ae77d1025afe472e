#pragma once
// The process's environment as a test finds it, put back when the test is
// done: each variable the guard is given, or sets, is saved first and
// restored (or removed again) when the guard goes.

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace kelvo::testing {

class EnvGuard {
 public:
  // Saves and removes each of `cleared`, so the test starts without them.
  explicit EnvGuard(std::initializer_list<const char*> cleared = {}) {
    for (const char* name : cleared) unset(name);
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

  void set(const char* name, const std::string& value) {
    save(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    save(name);
    ::unsetenv(name);
  }

 private:
  // Only the first value seen is the one to restore.
  void save(const char* name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kelvo::testing
