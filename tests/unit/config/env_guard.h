#pragma once
// Clears the variables that steer configuration lookups for one test and
// puts the caller's values back afterwards.

#include "support/env_guard.h"

namespace kelvo::config::testing {

class EnvGuard : public kelvo::testing::EnvGuard {
 public:
  EnvGuard()
      : kelvo::testing::EnvGuard({"KELVO_TOKEN", "KELVO_CONTEXT", "KELVO_BASE_URL", "KELVO_DEFAULT_BASE_URL",
                                  "KELVO_CONFIG", "XDG_CONFIG_HOME", "HOME"}) {}
};

}  // namespace kelvo::config::testing
