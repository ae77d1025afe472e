#include "client/connect_error.h"

#include <charconv>

#include "core/json_record.h"
#include "core/quote.h"

namespace kelvo::client {
namespace {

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

// The Connect error body, decoded as a Go client unmarshals it: the whole
// body is one JSON value, and a code that is no code name, like a value of
// the wrong type, rejects it. nullopt when the body is no Connect error.
std::optional<Error> decodeWireError(const std::string& body) {
  std::optional<Code> code;
  std::string message;
  auto readCode = [&code](const std::string& name) -> Result<void> {
    code = parseCodeName(name);
    if (!code) return failf("invalid code {}", goQuote(name));
    return {};
  };
  auto read = readJsonRecord(body, "connect.wireError", {{"code", readCode}, {"message", &message}},
                             JsonInput::WholeText);
  if (!read) return std::nullopt;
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
