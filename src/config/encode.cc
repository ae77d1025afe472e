#include "config/encode.h"

#include <fmt/format.h>

#include "core/yaml_scalar.h"

namespace kelvo::config {
namespace {

// Whether a string can go into the file unquoted: it must read back as the
// same string, and, to keep the file easy to read and edit by hand, be
// printable ASCII that needs none of plain style's finer rules.
bool canWritePlain(std::string_view s) {
  if (!yamlPlainReadsAsString(s)) return false;
  // Characters that start a non-plain node, or that plain style cannot hold.
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s[0]) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (unsigned char ch : s)
    if (ch < 0x20 || ch >= 0x7F) return false;  // controls, and anything beyond ASCII, go quoted
  return true;
}

// A string as a YAML scalar: plain when that is safe, otherwise double-quoted.
std::string scalar(std::string_view s) { return canWritePlain(s) ? std::string(s) : yamlDoubleQuoted(s); }

void field(std::string& out, int indent, std::string_view key, std::string_view value) {
  out.append(indent, ' ');
  out += fmt::format("{}: {}\n", key, scalar(value));
}

template <typename T, typename ItemFn>
void sequence(std::string& out, std::string_view key, const std::vector<T>& items, ItemFn item) {
  if (items.empty()) {
    out += fmt::format("{}: []\n", key);
    return;
  }
  out += fmt::format("{}:\n", key);
  for (const auto& i : items) item(i);
}

}  // namespace

std::string encodeConfig(const Config& cfg) {
  std::string out;
  if (!cfg.APIVersion.empty()) field(out, 0, "apiVersion", cfg.APIVersion);
  if (!cfg.Kind.empty()) field(out, 0, "kind", cfg.Kind);
  field(out, 0, "current-context", cfg.CurrentContext);

  sequence(out, "clusters", cfg.Clusters, [&](const NamedCluster& c) {
    out += fmt::format("- name: {}\n  cluster:\n", scalar(c.Name));
    field(out, 4, "server", c.cluster.Server);
  });
  sequence(out, "contexts", cfg.Contexts, [&](const NamedContext& c) {
    out += fmt::format("- name: {}\n  context:\n", scalar(c.Name));
    field(out, 4, "cluster", c.context.Cluster);
    field(out, 4, "user", c.context.User);
  });
  sequence(out, "users", cfg.Users, [&](const NamedUser& u) {
    out += fmt::format("- name: {}\n", scalar(u.Name));
    const User& v = u.user;
    if (v.Token.empty() && v.RefreshToken.empty() && v.Expiry.isZero()) {
      out += "  user: {}\n";
      return;
    }
    out += "  user:\n";
    if (!v.Token.empty()) field(out, 4, "token", v.Token);
    if (!v.RefreshToken.empty()) field(out, 4, "refresh-token", v.RefreshToken);
    // Timestamps stay plain so they read back as timestamps.
    if (!v.Expiry.isZero()) out += fmt::format("    expiry: {}\n", v.Expiry.formatRFC3339Nano());
  });
  return out;
}

}  // namespace kelvo::config
