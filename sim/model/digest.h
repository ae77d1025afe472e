#pragma once
// How the model keeps what it must recognise but never hand back (secret
// values, token values): a SHA-256 digest, written "sha256:<lower-case hex>".

#include <string>
#include <string_view>

namespace kelvo::sim {

std::string sha256Digest(std::string_view text);

}  // namespace kelvo::sim
