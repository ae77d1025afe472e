/*
 * Turns terminal messages into JSON text and recognises the one incoming message that matters, the
 * exit report. Both outgoing frames go through encodeTerminalMessage, so they share its escaping
 * and its rule for omitted keys. parseExitFrame goes the other way and keeps only the exit code.
 */
#include "shell/frames.h"

#include <limits>

#include <fmt/format.h>

#include "core/json_record.h"
#include "core/json_string.h"

namespace kelvo::shell {

std::string encodeTerminalMessage(const TerminalMessage& m) {
  std::string out = "{\"type\":" + goJSONString(m.type);
  // Zero and empty values are dropped, so a resize to 80 by 24 gives
  // {"type":"resize","cols":80,"rows":24}.
  if (!m.data.empty()) out += ",\"data\":" + goJSONString(m.data);
  if (m.cols != 0) out += fmt::format(",\"cols\":{}", m.cols);
  if (m.rows != 0) out += fmt::format(",\"rows\":{}", m.rows);
  if (m.exit_code != 0) out += fmt::format(",\"exit_code\":{}", m.exit_code);
  out += "}";
  return out;
}

std::string inputFrame(std::string_view data) {
  return encodeTerminalMessage({.type = "input", .data = std::string(data)});
}

std::string resizeFrame(uint16_t cols, uint16_t rows) {
  return encodeTerminalMessage({.type = "resize", .cols = cols, .rows = rows});
}

std::optional<ExitFrame> parseExitFrame(std::string_view text) {
  // Decoded whole into a terminal message; any error (no JSON, a value of
  // the wrong type or out of range) makes it ordinary output.
  std::string type, data;
  int64_t cols = 0, rows = 0, exitCode = 0;
  // Sizes are read into 64-bit integers but bounded to 0 to 65535, so a message with cols 70000
  // fails to decode and counts as output.
  constexpr int64_t kMaxSize = std::numeric_limits<uint16_t>::max();
  auto read = readJsonRecord(text, "shell.terminalMessage",
                             {{"type", &type},
                              {"data", &data},
                              {"cols", JsonInt(&cols, 0, kMaxSize, "uint16")},
                              {"rows", JsonInt(&rows, 0, kMaxSize, "uint16")},
                              {"exit_code", &exitCode}},
                             JsonInput::WholeText);
  if (!read || type != "exit") return std::nullopt;
  return ExitFrame{exitCode};
}

}  // namespace kelvo::shell
