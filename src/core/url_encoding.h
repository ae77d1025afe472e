#pragma once
// URL query and form encoding as Go's net/url writes it (url.QueryEscape,
// url.Values.Encode): the OAuth token and device endpoints take form bodies,
// the authorization and terminal addresses carry the same encoding in their
// query, and the local platform answers with it. One encoder keeps all of
// them byte for byte alike.

#include <map>
#include <string>
#include <string_view>

namespace kelvo {

// Percent-encodes `s` for a query component: letters, digits and "-_.~" stay,
// a space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string queryEscape(std::string_view s);

// "name=value" pairs joined by "&", in ascending byte order of the names
// (the map's order), names and values query-escaped. Servers accept any
// order; a fixed one keeps requests reproducible.
std::string encodeForm(const std::map<std::string, std::string>& fields);

}  // namespace kelvo
