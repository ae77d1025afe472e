/*
 * Checks record names, finds the secret references inside header and environment values, and
 * builds the errors that go with them. Both the name check and the reference scan rest on one name
 * rule, so a reference can only name a secret that checkName would accept. Nothing here keeps
 * state or looks a secret up; callers do that with the names returned.
 */
#include "sim/model/mcp_proxy_rules.h"

#include <algorithm>

#include "core/quote.h"

namespace kelvo::sim::mcp {
namespace {

constexpr std::string_view kRefOpen = "${secret:";

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isNameChar(char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.'; }

// The empty test must come before s[0] is read.
bool validName(const std::string& s) {
  return !s.empty() && s.size() <= 63 && isAlnum(s[0]) && std::all_of(s.begin(), s.end(), isNameChar);
}

}  // namespace

Result<void> checkName(const char* what, const std::string& name) {
  if (name.empty()) return fail(invalid(std::string(what) + " name is required"));
  if (!validName(name))
    return fail(invalid("invalid " + std::string(what) + " name " + goQuote(name) +
                        ": use up to 63 letters, digits, \"-\", \"_\" or \".\", starting with a letter or digit"));
  return {};
}

std::string secretReference(const std::string& name) { return std::string(kRefOpen) + name + "}"; }

Result<std::vector<std::string>> referencedSecrets(const std::string& where, const std::string& value) {
  std::vector<std::string> names;
  // For "Bearer ${secret:api_token}", at is 7, start 16 and end 25; the search resumes at 26 and
  // finds no more.
  for (size_t at = value.find(kRefOpen); at != std::string::npos; at = value.find(kRefOpen, at)) {
    size_t start = at + kRefOpen.size();
    size_t end = value.find('}', start);
    // An unclosed reference yields an empty name, which validName refuses, so end + 1 below is
    // never computed from npos.
    std::string name = end == std::string::npos ? std::string() : value.substr(start, end - start);
    if (!validName(name))
      return fail(invalid("invalid secret reference in " + where + ": use ${secret:NAME}"));
    names.push_back(std::move(name));
    at = end + 1;
  }
  return names;
}

Error invalid(std::string message) { return Error::connect(Code::InvalidArgument, std::move(message)); }

Error notFound(const char* what, const std::string& name) {
  return Error::connect(Code::NotFound, std::string(what) + " " + goQuote(name) + " not found");
}

Error exists(const char* what, const std::string& name) {
  return Error::connect(Code::AlreadyExists, std::string(what) + " " + goQuote(name) + " already exists");
}

Error precondition(std::string message) { return Error::connect(Code::FailedPrecondition, std::move(message)); }

}  // namespace kelvo::sim::mcp
