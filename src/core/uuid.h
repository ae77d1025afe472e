#pragma once
// Random (version 4) UUIDs, used as idempotency keys when the user gives none.

#include <string>

#include "core/error.h"

namespace kelvo {

// A new UUID in its 36-character text form, from the cryptographically secure
// random source; a failing source is an error, never a guessable key.
Result<std::string> newUUIDv4();

}  // namespace kelvo
