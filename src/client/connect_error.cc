#include "client/connect_error.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

namespace kelvo::client {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A code name as the protocol writes it; "code_N" for numbers outside the
// known range reads as unknown, like any code out of range.
std::optional<Code> parseCodeName(std::string_view name) {
  if (auto c = codeFromName(name)) return c;
  if (name.starts_with("code_")) {
    std::string_view digits = name.substr(5);
    long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && (n < 1 || n > 16)) return Code::Unknown;
  }
  return std::nullopt;
}

// The Connect error body, decoded the way Go's encoding/json fills a struct:
// keys match case-insensitively and the last one wins, null leaves a field
// empty, a value of the wrong type rejects the whole body. nullopt when the
// body is no Connect error.
std::optional<Error> decodeWireError(const std::string& body) {
  auto doc = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return Error::connect(Code::Unknown, "");
  if (!doc.is_object()) return std::nullopt;
  std::optional<Code> code;
  std::string message;
  for (const auto& [key, value] : doc.items()) {
    if (iequals(key, "code")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return std::nullopt;
      code = parseCodeName(value.get<std::string>());
      if (!code) return std::nullopt;
    } else if (iequals(key, "message")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return std::nullopt;
      message = value.get<std::string>();
    }
  }
  return Error::connect(code.value_or(Code::Unknown), std::move(message));
}

}  // namespace

Code connectCodeForHTTPStatus(int status) {
  switch (status) {
    case 400: return Code::Internal;
    case 401: return Code::Unauthenticated;
    case 403: return Code::PermissionDenied;
    case 404: return Code::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return Code::Unavailable;
    default: return Code::Unknown;
  }
}

Error connectErrorFromResponse(const Response& response) {
  if (auto wire = decodeWireError(response.body)) return *wire;
  return Error::connect(connectCodeForHTTPStatus(response.status), response.statusText);
}

}  // namespace kelvo::client
