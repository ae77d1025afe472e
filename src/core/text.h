#pragma once
// White-space trimming with the meaning Go's strings.TrimSpace gives it, for
// the values people paste or servers send (tokens, URLs, reply bodies), so
// that what is kept is what a Go tool would keep.

#include <string>
#include <string_view>

namespace kelvo {

// strings.TrimSpace: removes leading and trailing Unicode white space.
std::string trimSpace(std::string_view s);

}  // namespace kelvo
