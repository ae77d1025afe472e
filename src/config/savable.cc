/*
 * Refuses names, base URLs and tokens that could not be saved faithfully. One scanner walks the
 * text code point by code point and returns a reason, which each check wraps in its own message.
 * Tokens are also tested for length and outer spaces, and the check of a whole context stops at
 * the first value refused.
 */
#include "config/savable.h"

#include <fmt/format.h>

#include "core/quote.h"
#include "core/utf8.h"

namespace kelvo::config {
namespace {

// Takes a decoded code point, not a byte: 0x80 to 0x9F also occur as continuation bytes of
// ordinary characters, as in "À" (C3 80).
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Why `value` cannot be saved, or empty when it can.
std::string_view fault(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    const utf8::Rune r = utf8::decode(value, i);
    if (!r.valid) return "it is not valid UTF-8";
    if (isControl(r.value)) return "it holds control characters";
    i += r.size;
  }
  return {};
}

}  // namespace

Result<void> checkSavableName(std::string_view name) {
  if (auto why = fault(name); !why.empty()) return failf("cannot save context name {}: {}", goQuote(name), why);
  return {};
}

Result<void> checkSavableBaseURL(std::string_view baseURL) {
  if (auto why = fault(baseURL); !why.empty()) return failf("cannot save the base URL: {}", why);
  return {};
}

// An empty token passes every test here, so a context without a refresh token can be saved.
Result<void> checkSavableToken(std::string_view what, std::string_view token) {
  std::string_view why = fault(token);
  if (!why.empty()) return failf("cannot save the {}: {}", what, why);
  if (token.size() > kMaxTokenBytes)
    return failf("cannot save the {}: it is longer than {} bytes", what, kMaxTokenBytes);
  // fault has already refused tabs and line breaks, which leaves the space as the only ASCII blank
  // to look for.
  if (token.starts_with(' ') || token.ends_with(' '))
    return failf("cannot save the {}: it starts or ends with a space", what);
  return {};
}

Result<void> checkSavableContext(std::string_view name, std::string_view baseURL, std::string_view accessToken,
                                 std::string_view refreshToken) {
  TRY_VOID(checkSavableName(name));
  TRY_VOID(checkSavableBaseURL(baseURL));
  TRY_VOID(checkSavableToken("access token", accessToken));
  return checkSavableToken("refresh token", refreshToken);
}

}  // namespace kelvo::config
