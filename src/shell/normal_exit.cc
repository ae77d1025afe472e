/*
 * Builds the errors that end a session and judges whether such an error is an ordinary end. The
 * judgement rests on the kind and close code attached here, not on the message text.
 */
#include "shell/normal_exit.h"

#include <fmt/format.h>

namespace kelvo::shell {
namespace {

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

Error eofError() { return Error::make("EOF").withKind(ErrorKind::EndOfStream); }

// Code 1001 with reason "bye" reads "websocket: close 1001 (going away): bye"; a code closeName
// does not list, such as 4000, shows the number alone.
Error closeError(int code, std::string_view reason) {
  std::string text = fmt::format("websocket: close {}{}", code, closeName(code));
  if (!reason.empty()) text += fmt::format(": {}", reason);
  return Error::make(std::move(text)).withCloseCode(code);
}

bool isNormalExit(const Error* err) {
  if (!err) return true;
  if (err->is(ErrorKind::EndOfStream) || err->is(ErrorKind::ConnectionClosed)) return true;
  auto code = err->closeCode();
  // 1005 and 1006 stand for a close without a status and a connection lost without a close frame.
  return code == 1000 || code == 1001 || code == 1005 || code == 1006;
}

}  // namespace kelvo::shell
