/*
 * Builds a map from flag texts: `a=1=2` gives key `a` with value `1=2`, and `=x` gives an empty
 * key.
 */
#include "cmd/parse_kv.h"

namespace kelvo::cmd {

std::map<std::string, std::string> parseKV(const std::vector<std::string>& values) {
  std::map<std::string, std::string> out;
  for (const std::string& v : values) {
    size_t eq = v.find('=');
    if (eq == std::string::npos) continue;
    out.insert_or_assign(v.substr(0, eq), v.substr(eq + 1));
  }
  return out;
}

}  // namespace kelvo::cmd
