#pragma once
// The JSON messages of the terminal WebSocket. The client sends "input" and
// "resize" messages; the service sends output as plain frames and reports
// the remote exit status in an "exit" message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::shell {

struct TerminalMessage {
  std::string type;  // "input", "resize" or "exit"
  std::string data;
  uint16_t cols = 0;
  uint16_t rows = 0;
  int64_t exit_code = 0;
};

// Compact JSON with the keys in the order type, data, cols, rows, exit_code;
// keys with an empty or zero value are left out, except "type". Bytes that
// are not valid UTF-8 become U+FFFD, so any chunk of input can be sent.
std::string encodeTerminalMessage(const TerminalMessage& m);

std::string inputFrame(std::string_view data);
std::string resizeFrame(uint16_t cols, uint16_t rows);

// What an exit message says. Set when a text message decodes as a terminal
// message whose type is exactly "exit"; `exitCode` is 0 when the key was
// absent or null. Anything else (other types, JSON of another shape, values
// of the wrong type, text that is not JSON) is nullopt: output to show.
struct ExitFrame {
  int64_t exitCode = 0;
};
std::optional<ExitFrame> parseExitFrame(std::string_view text);

}  // namespace kelvo::shell
