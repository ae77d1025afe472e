#pragma once
// URL query and form encoding as browsers and OAuth servers read it: the
// token and device endpoints take form bodies, and the authorization URL
// carries the same encoding in its query.

#include <map>
#include <string>
#include <string_view>

namespace kelvo::oauth {

// Percent-encodes `s` for a query component: letters, digits and "-_.~" stay,
// a space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string queryEscape(std::string_view s);

// "name=value" pairs joined by "&", in ascending byte order of the names
// (the map's order), names and values query-escaped. Servers accept any
// order; a fixed one keeps requests reproducible.
std::string encodeForm(const std::map<std::string, std::string>& fields);

}  // namespace kelvo::oauth
