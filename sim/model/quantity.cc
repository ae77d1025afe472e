/*
 * Turns the text form of CPU and memory amounts into whole millicores or bytes, and back. Both
 * parsers strip a unit suffix, hand the rest to parseDecimal() and scale the result, so signs,
 * exponents and spaces are refused in one place. The formatters work on integers only and pick a
 * larger unit only when nothing is lost.
 */
#include "sim/model/quantity.h"

#include <cmath>
#include <cstdlib>

namespace kelvo::sim {
namespace {

// A non-negative decimal with an optional fraction; nullopt otherwise.
std::optional<double> parseDecimal(const std::string& s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  bool dot = false;
  for (char c : s) {
    if (c == '.') {
      if (dot) return std::nullopt;
      dot = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // A lone dot passes the loop yet holds no digit; ".5" and "5." are accepted.
  if (s == ".") return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace

std::optional<int64_t> parseCpu(const std::string& s) {
  if (s.ends_with("m")) {
    auto v = parseDecimal(s.substr(0, s.size() - 1));
    // Millicores must be whole: "250m" gives 250, while "0.5m" and "1.5m" are refused.
    if (!v || *v < 1 || *v != std::floor(*v)) return std::nullopt;
    return static_cast<int64_t>(*v);
  }
  auto v = parseDecimal(s);
  if (!v || *v <= 0 || *v > 1e6) return std::nullopt;
  int64_t m = static_cast<int64_t>(std::llround(*v * 1000));
  // A positive amount can still round to nothing: "0.0004" is 0.4 millicores, which becomes 0.
  if (m <= 0) return std::nullopt;
  return m;
}

std::optional<int64_t> parseBytes(const std::string& s) {
  static constexpr std::pair<const char*, double> kUnits[] = {
      {"Ki", 1024.0}, {"Mi", 1024.0 * 1024}, {"Gi", 1024.0 * 1024 * 1024}, {"Ti", 1024.0 * 1024 * 1024 * 1024},
      {"K", 1e3},     {"M", 1e6},            {"G", 1e9},                   {"T", 1e12}};
  double mult = 1;
  std::string num = s;
  for (const auto& [suffix, m] : kUnits) {
    if (s.ends_with(suffix)) {
      num = s.substr(0, s.size() - std::char_traits<char>::length(suffix));
      mult = m;
      break;
    }
  }
  auto v = parseDecimal(num);
  if (!v || *v <= 0 || *v * mult > 1e15) return std::nullopt;
  return static_cast<int64_t>(std::llround(*v * mult));
}

std::string formatCpu(int64_t millicores) {
  if (millicores % 1000 == 0) return std::to_string(millicores / 1000);
  return std::to_string(millicores) + "m";
}

std::string formatBytes(int64_t bytes) {
  constexpr int64_t kGi = 1024LL * 1024 * 1024;
  constexpr int64_t kMi = 1024LL * 1024;
  // Zero divides evenly by every unit, so it is kept out here and prints as "0", not "0Gi".
  if (bytes != 0 && bytes % kGi == 0) return std::to_string(bytes / kGi) + "Gi";
  if (bytes != 0 && bytes % kMi == 0) return std::to_string(bytes / kMi) + "Mi";
  return std::to_string(bytes);
}

}  // namespace kelvo::sim
