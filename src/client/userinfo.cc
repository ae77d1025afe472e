/*
 * Splits user information at its first colon while it is still escaped and only then decodes each
 * side, so "a%3Ab:c" gives the user "a:b" and the password "c".
 */
#include "client/userinfo.h"

#include <cctype>

#include "core/base64.h"

namespace kelvo::client {
namespace {

std::string percentDecode(std::string_view s) {
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits behind it is kept as it stands, so decoding cannot fail: "50%"
    // stays "50%", while "p%40s" becomes "p@s".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

UserPassword decodeUserinfo(std::string_view userinfo) {
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {percentDecode(userinfo), ""};
  return {percentDecode(userinfo.substr(0, colon)), percentDecode(userinfo.substr(colon + 1))};
}

std::string basicAuthorization(std::string_view userinfo) {
  UserPassword c = decodeUserinfo(userinfo);
  return "Basic " + base64StdEncode(c.user + ":" + c.password);
}

}  // namespace kelvo::client
