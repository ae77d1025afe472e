// The parsers of the MCPProxy commands' repeatable flags.

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "core/quote.h"
#include "core/text.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

// One bad entry fails the whole call, and the entries parsed before it are dropped.
Result<std::map<std::string, std::string>> parseMCPProxyKeyValues(const std::vector<std::string>& values,
                                                                  std::string_view flag) {
  std::map<std::string, std::string> out;
  for (const std::string& v : values) {
    // The first '=' splits, so "A = x=y" gives the name "A" and the value " x=y". Without one the
    // name stays empty and is refused below, before eq + 1 could wrap round to 0.
    size_t eq = v.find('=');
    std::string name = eq == std::string::npos ? "" : trimSpace(std::string_view(v).substr(0, eq));
    if (name.empty()) return failf("invalid --{} {}: use NAME=VALUE", flag, goQuote(v));
    // "A=" is accepted and stores an empty value.
    out.insert_or_assign(std::move(name), v.substr(eq + 1));
  }
  return out;
}

Result<std::map<std::string, v1::MCPProxyToolSelection>> parseMCPProxyToolSelections(
    const std::vector<std::string>& values) {
  std::map<std::string, v1::MCPProxyToolSelection> out;
  for (const std::string& v : values) {
    size_t eq = v.find('=');
    std::string upstream = eq == std::string::npos ? "" : trimSpace(std::string_view(v).substr(0, eq));
    std::string tool = eq == std::string::npos ? "" : trimSpace(std::string_view(v).substr(eq + 1));
    if (upstream.empty() || tool.empty()) return fail("invalid --tool " + goQuote(v) + ": use UPSTREAM=TOOL");
    // The first use of an upstream creates its selection, so "gh=a" and "gh=b" give one entry
    // holding a and b. A repeated pair is added twice.
    out[upstream].add_tool_names(std::move(tool));
  }
  return out;
}

Result<std::vector<v1::MCPProxyRequiredTool>> parseMCPProxyRequiredTools(const std::vector<std::string>& values) {
  std::vector<v1::MCPProxyRequiredTool> out;
  for (const std::string& v : values) {
    // Without an '@' this is npos, and the substr below takes the whole value as the id.
    size_t at = v.find('@');
    std::string id = trimSpace(std::string_view(v).substr(0, at));
    if (id.empty()) return fail("invalid --tool " + goQuote(v) + ": use TOOL_ID or TOOL_ID@PIN_HASH");
    v1::MCPProxyRequiredTool& t = out.emplace_back();
    t.set_id(std::move(id));
    // "t1@" and "t1" both end with an empty pin hash.
    t.set_pin_hash(at == std::string::npos ? "" : trimSpace(std::string_view(v).substr(at + 1)));
  }
  return out;
}

}  // namespace kelvo::cmd
