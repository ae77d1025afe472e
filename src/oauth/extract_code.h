#pragma once
// Finding the authorization code in what a person pastes after a manual
// login: the bare code, or the whole address the browser was sent to (which
// fails to load, since nothing listens there), or some part of it.

#include <string>
#include <string_view>

namespace kelvo::oauth {

// The code in `input`, possibly empty:
//  - surrounding white space is removed; text without "?" and "&" is the code;
//  - an address Go's URL parser accepts gives its first non-empty `code`
//    query value, decoded;
//  - otherwise the text after the first "code=", up to a space, "&", "#",
//    CR or LF, as written (not decoded);
//  - otherwise the trimmed text.
// The pasted state is not compared with the login's: the code is bound to the
// PKCE verifier, which never left this process.
std::string ExtractAuthCode(std::string_view input);

}  // namespace kelvo::oauth
