#pragma once
// Standard HTTP reason phrases, so a status line without one (HTTP/2 never
// sends one) still reads "503 Service Unavailable" in messages.

#include <string>
#include <string_view>

namespace kelvo::client {

// The standard reason phrase of `code` as Go's http.StatusText gives it; ""
// for a code it does not know.
std::string_view statusText(int code);

// The status as Go's resp.Status shows it: the code, a space and the reason
// the server sent, or the standard phrase when it sent none.
std::string statusLine(int code, std::string_view reason);

}  // namespace kelvo::client
