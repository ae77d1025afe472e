#include "config/decode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/yaml_encoding.h"
#include "core/yaml_scalar.h"

namespace kelvo::config {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Walks the document against the configuration's layout. Shape errors are
// collected and decoding goes on, so one message names every bad value; a
// timestamp that cannot be parsed stops decoding at once.
class Decoder {
 public:
  Result<void> run(const YAML::Node& root, Config& cfg) {
    config(root, cfg);
    if (fatal_) return fail(*fatal_);
    if (!errors_.empty()) return fail(fmt::format("yaml: unmarshal errors: {}", fmt::join(errors_, "; ")));
    return {};
  }

 private:
  struct Field {
    std::string_view key;
    std::function<void(const YAML::Node&)> decode;
  };

  static int line(const YAML::Node& n) { return n.Mark().line + 1; }

  static std::string tagOf(const YAML::Node& n) {
    if (n.IsMap()) return "!!map";
    if (n.IsSequence()) return "!!seq";
    const std::string& tag = n.Tag();
    if (tag == "?") return resolvePlainTag(n.Scalar());
    if (tag == "!") return "!!str";
    if (tag.starts_with(kCoreTagPrefix)) return "!!" + tag.substr(kCoreTagPrefix.size());
    return tag;
  }

  void typeError(const YAML::Node& n, std::string_view target) {
    std::string value;
    if (n.IsScalar()) {
      const std::string& v = n.Scalar();
      value = v.size() > 10 ? fmt::format(" `{}...`", v.substr(0, 7)) : fmt::format(" `{}`", v);
    }
    errors_.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", line(n), tagOf(n), value, target));
  }

  // A scalar gives its source text; null leaves the string as it was.
  bool str(const YAML::Node& n, std::string& out) {
    if (n.IsNull()) return false;
    if (!n.IsScalar()) {
      typeError(n, "string");
      return false;
    }
    out = n.Scalar();
    return true;
  }

  bool time(const YAML::Node& n, Time& out) {
    if (n.IsNull()) return false;
    if (!n.IsScalar()) {
      typeError(n, "time.Time");
      return false;
    }
    if (n.Tag() == "?") {
      if (auto t = parseYAMLTimestamp(n.Scalar())) {
        out = *t;
        return true;
      }
    }
    auto t = Time::parseRFC3339(n.Scalar());
    if (!t) {
      fatal_ = t.error();
      return false;
    }
    out = *t;
    return true;
  }

  // A mapping onto a record. Returns false when nothing was decoded (null or
  // the wrong shape), so a list leaves such an element out.
  bool record(const YAML::Node& n, std::string_view typeName, std::initializer_list<Field> fields) {
    if (n.IsNull()) return false;
    if (!n.IsMap()) {
      typeError(n, typeName);
      return false;
    }
    std::vector<bool> done(fields.size(), false);
    for (auto it = n.begin(); it != n.end() && !fatal_; ++it) {
      std::string key;
      if (!str(it->first, key)) continue;
      size_t i = 0;
      for (const Field& f : fields) {
        if (f.key == key) {
          if (done[i]) {
            errors_.push_back(
                fmt::format("line {}: field {} already set in type {}", line(it->first), key, typeName));
          } else {
            done[i] = true;
            f.decode(it->second);
          }
          break;
        }
        ++i;
      }
    }
    return true;
  }

  // A sequence replaces the list; null empties it.
  template <typename T, typename ElemFn>
  void list(const YAML::Node& n, std::vector<T>& out, std::string_view typeName, ElemFn elem) {
    if (n.IsNull()) {
      out.clear();
      return;
    }
    if (!n.IsSequence()) {
      typeError(n, typeName);
      return;
    }
    std::vector<T> items;
    for (const auto& e : n) {
      if (fatal_) break;
      T item;
      if (elem(e, item)) items.push_back(std::move(item));
    }
    out = std::move(items);
  }

  bool cluster(const YAML::Node& n, NamedCluster& c) {
    return record(n, "config.NamedCluster",
                  {{"name", [&](const YAML::Node& v) { str(v, c.Name); }},
                   {"cluster", [&](const YAML::Node& v) {
                      record(v, "config.Cluster", {{"server", [&](const YAML::Node& s) { str(s, c.cluster.Server); }}});
                    }}});
  }

  bool context(const YAML::Node& n, NamedContext& c) {
    return record(n, "config.NamedContext",
                  {{"name", [&](const YAML::Node& v) { str(v, c.Name); }},
                   {"context", [&](const YAML::Node& v) {
                      record(v, "config.Context",
                             {{"cluster", [&](const YAML::Node& s) { str(s, c.context.Cluster); }},
                              {"user", [&](const YAML::Node& s) { str(s, c.context.User); }}});
                    }}});
  }

  bool user(const YAML::Node& n, NamedUser& u) {
    return record(n, "config.NamedUser",
                  {{"name", [&](const YAML::Node& v) { str(v, u.Name); }},
                   {"user", [&](const YAML::Node& v) {
                      record(v, "config.User",
                             {{"token", [&](const YAML::Node& s) { str(s, u.user.Token); }},
                              {"refresh-token", [&](const YAML::Node& s) { str(s, u.user.RefreshToken); }},
                              {"expiry", [&](const YAML::Node& s) { time(s, u.user.Expiry); }}});
                    }}});
  }

  void config(const YAML::Node& n, Config& cfg) {
    record(n, "config.Config",
           {{"apiVersion", [&](const YAML::Node& v) { str(v, cfg.APIVersion); }},
            {"kind", [&](const YAML::Node& v) { str(v, cfg.Kind); }},
            {"current-context", [&](const YAML::Node& v) { str(v, cfg.CurrentContext); }},
            {"clusters",
             [&](const YAML::Node& v) {
               list(v, cfg.Clusters, "[]config.NamedCluster",
                    [&](const YAML::Node& e, NamedCluster& c) { return cluster(e, c); });
             }},
            {"contexts",
             [&](const YAML::Node& v) {
               list(v, cfg.Contexts, "[]config.NamedContext",
                    [&](const YAML::Node& e, NamedContext& c) { return context(e, c); });
             }},
            {"users", [&](const YAML::Node& v) {
               list(v, cfg.Users, "[]config.NamedUser", [&](const YAML::Node& e, NamedUser& u) { return user(e, u); });
             }}});
  }

  std::vector<std::string> errors_;
  std::optional<Error> fatal_;
};

}  // namespace

Result<void> decodeConfig(std::string_view text, Config& cfg) {
  // yaml-cpp would drop a control character from a value, or keep bytes that
  // are no UTF-8, and the next save would then write a different value.
  if (auto f = findYamlEncodingFault(text)) return fail(fmt::format("yaml: line {}: {}", f->line, f->problem));
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return fail(fmt::format("yaml: {}", e.msg));
    return fail(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  }
  return Decoder().run(root, cfg);
}

}  // namespace kelvo::config
