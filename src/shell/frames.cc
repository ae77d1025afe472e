#include "shell/frames.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_string.h"
#include "core/strings_fold.h"

namespace kelvo::shell {
namespace {

using nlohmann::ordered_json;

// Integer values as a strict decoder stores them: no fraction, no exponent,
// nothing out of range. A null leaves the field as it was.
bool integerIn(const ordered_json& v, int64_t lo, int64_t hi, int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < lo || i > hi) return false;
    out = i;
    return true;
  }
  return false;
}

}  // namespace

std::string encodeTerminalMessage(const TerminalMessage& m) {
  std::string out = "{\"type\":" + goJSONString(m.type);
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
  ordered_json j = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  // Keys match their field exactly or in another letter case, the last one
  // wins, and unknown keys are ignored, as a lenient JSON decoder does. A
  // value of the wrong type makes the whole message ordinary output.
  std::string type;
  int64_t exitCode = 0;
  for (const auto& [key, v] : j.items()) {
    int64_t ignored = 0;
    if (equalFold(key, "type")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return std::nullopt;
      type = v.get<std::string>();
    } else if (equalFold(key, "data")) {
      if (!v.is_null() && !v.is_string()) return std::nullopt;
    } else if (equalFold(key, "cols") || equalFold(key, "rows")) {
      if (!integerIn(v, 0, std::numeric_limits<uint16_t>::max(), ignored)) return std::nullopt;
    } else if (equalFold(key, "exit_code")) {
      if (!integerIn(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), exitCode))
        return std::nullopt;
    }
  }
  if (type != "exit") return std::nullopt;
  return ExitFrame{exitCode};
}

}  // namespace kelvo::shell
