#pragma once
// Unguessable values for a login: the state that ties the browser's callback
// to this process, and the PKCE code verifier.

#include <cstddef>
#include <string>

#include "core/error.h"

namespace kelvo::oauth {

// `n` bytes from the cryptographically secure random source, in URL-safe
// Base64 without padding. A failing source is an error, never a weak value.
Result<std::string> RandomString(std::size_t n);

}  // namespace kelvo::oauth
