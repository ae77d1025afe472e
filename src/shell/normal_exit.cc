#include "shell/normal_exit.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace kelvo::shell {
namespace {

constexpr std::string_view kClosePrefix = "websocket: close ";

std::string_view closeName(int code) {
  switch (code) {
    case 1000: return " (normal)";
    case 1001: return " (going away)";
    case 1002: return " (protocol error)";
    case 1003: return " (unsupported data)";
    case 1005: return " (no status)";
    case 1006: return " (abnormal closure)";
    case 1007: return " (invalid payload data)";
    case 1008: return " (policy violation)";
    case 1009: return " (message too big)";
    case 1010: return " (mandatory extension missing)";
    case 1011: return " (internal server error)";
    case 1015: return " (TLS handshake error)";
    default: return "";
  }
}

}  // namespace

Error eofError() { return Error::make("EOF"); }

Error closeError(int code, std::string_view reason) {
  std::string text = fmt::format("{}{}{}", kClosePrefix, code, closeName(code));
  if (!reason.empty()) text += fmt::format(": {}", reason);
  return Error::make(std::move(text));
}

std::optional<int> closeCode(const Error& err) {
  for (const Error* e = &err; e; e = e->cause()) {
    std::string_view t = e->text();
    if (!t.starts_with(kClosePrefix)) continue;
    t.remove_prefix(kClosePrefix.size());
    int code = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), code);
    if (ec == std::errc() && end != t.data()) return code;
  }
  return std::nullopt;
}

bool isNormalExit(const Error* err) {
  if (!err) return true;
  for (const Error* e = err; e; e = e->cause())
    if (e->text() == "EOF") return true;
  if (auto code = closeCode(*err); code && (*code == 1000 || *code == 1001 || *code == 1005 || *code == 1006))
    return true;
  const std::string& t = err->text();
  for (std::string_view needle : {"close 1000", "close 1006", "unexpected EOF", "use of closed network connection"})
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace kelvo::shell
