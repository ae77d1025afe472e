#pragma once
// The credentials a URL carries in its user information ("user:password@"),
// as the proxies and the servers the client talks to receive them.

#include <string>
#include <string_view>

namespace kelvo::client {

struct UserPassword {
  std::string user;
  std::string password;
};

// The user and password of "user:password" as written in a URL, percent
// escapes decoded as Go's URL.User decodes them.
UserPassword decodeUserinfo(std::string_view userinfo);

// "Basic <base64 of user:password>" for an Authorization or
// Proxy-Authorization header.
std::string basicAuthorization(std::string_view userinfo);

}  // namespace kelvo::client
