#pragma once
// What a command may save into the configuration file. Every name, base URL
// and token saved must load back byte for byte, and a token must reach the
// service exactly as it was given; a value that cannot is refused before
// anything is written, whichever YAML reader reads the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvo::config {

// The longest token that is saved: what one request header line can carry,
// with room for "Bearer ".
inline constexpr std::size_t kMaxTokenBytes = 60 << 10;

// A context, cluster or user name, or a base URL: valid UTF-8 (the file is
// UTF-8 text, and a byte that is not would come back as another character)
// without control characters (C0, DEL, C1), which YAML readers fold, drop or
// refuse and which would reach the terminal in every listing.
// "cannot save context name %q: <why>".
Result<void> checkSavableName(std::string_view name);
// The same rule; the message leaves the URL out, as it may hold a password.
Result<void> checkSavableBaseURL(std::string_view baseURL);

// A token (`what`: "access token", "refresh token"): as a text above, and
// also no blank at either end (a header value loses it on the way), and at
// most kMaxTokenBytes. The message never shows the token.
Result<void> checkSavableToken(std::string_view what, std::string_view token);

// The values a sign-in or set-context stores for one context.
Result<void> checkSavableContext(std::string_view name, std::string_view baseURL, std::string_view accessToken,
                                 std::string_view refreshToken);

}  // namespace kelvo::config
