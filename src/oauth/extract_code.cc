/*
 * Reads pasted login text by trying the strict interpretation first, then looser ones.
 */
#include "oauth/extract_code.h"

#include "client/url_query.h"
#include "core/text.h"

namespace kelvo::oauth {

std::string ExtractAuthCode(std::string_view input) {
  const std::string text = trimSpace(input);
  if (text.find_first_of("?&") == std::string::npos) return text;

  if (auto url = client::parseGoUrl(text)) {
    std::string code = client::firstQueryValue(client::parseQuery(url->rawQuery), "code");
    if (!code.empty()) return code;
  }
  // Also reached when the text parsed without yielding a code: "code=ab&state=1" has no "?", so
  // start is 5, end is 7 and the result "ab".
  if (const size_t at = text.find("code="); at != std::string::npos) {
    const size_t start = at + 5;
    const size_t end = text.find_first_of(" &#\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return text;
}

}  // namespace kelvo::oauth
