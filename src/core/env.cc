/*
 * Copies the variable into an owned string; getenv's null becomes empty.
 */
#include "core/env.h"

#include <cstdlib>

namespace kelvo {

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace kelvo
