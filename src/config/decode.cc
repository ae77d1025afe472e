#include "config/decode.h"

#include <functional>
#include <optional>
#include <vector>

#include "core/yaml_document.h"
#include "core/yaml_scalar.h"
#include "core/yaml_type_errors.h"

namespace kelvo::config {
namespace {

using Kind = YamlNode::Kind;

// Walks the document against the configuration's layout. Shape errors are
// collected and decoding goes on, so one message names every bad value; a
// timestamp that cannot be parsed stops decoding at once.
class Decoder {
 public:
  Result<void> run(const YamlNode& root, Config& cfg) {
    config(root, cfg);
    if (fatal_) return fail(*fatal_);
    if (!errors_.empty()) return fail(errors_.message());
    return {};
  }

 private:
  struct Field {
    std::string_view key;
    std::function<void(const YamlNode&)> decode;
  };

  void typeError(const YamlNode& n, std::string_view target) { errors_.cannotUnmarshal(n, target); }

  // A scalar gives its source text; null leaves the string as it was.
  bool str(const YamlNode& n, std::string& out) {
    if (n.kind == Kind::Null) return false;
    if (!n.isScalar()) {
      typeError(n, "string");
      return false;
    }
    out = n.text;
    return true;
  }

  bool time(const YamlNode& n, Time& out) {
    if (n.kind == Kind::Null) return false;
    if (!n.isScalar()) {
      typeError(n, "time.Time");
      return false;
    }
    if (n.plain) {
      if (auto t = parseYAMLTimestamp(n.text)) {
        out = *t;
        return true;
      }
    }
    auto t = Time::parseRFC3339(n.text);
    if (!t) {
      fatal_ = t.error();
      return false;
    }
    out = *t;
    return true;
  }

  // A mapping onto a record. Returns false when nothing was decoded (null or
  // the wrong shape), so a list leaves such an element out.
  bool record(const YamlNode& n, std::string_view typeName, std::initializer_list<Field> fields) {
    if (n.kind == Kind::Null) return false;
    if (n.kind != Kind::Map) {
      typeError(n, typeName);
      return false;
    }
    std::vector<bool> done(fields.size(), false);
    for (std::size_t k = 0; k + 1 < n.items.size() && !fatal_; k += 2) {
      const YamlNode& keyNode = *n.items[k];
      std::string key;
      if (!str(keyNode, key)) continue;
      size_t i = 0;
      for (const Field& f : fields) {
        if (f.key == key) {
          if (done[i]) {
            errors_.alreadySet(keyNode, key, typeName);
          } else {
            done[i] = true;
            f.decode(*n.items[k + 1]);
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
  void list(const YamlNode& n, std::vector<T>& out, std::string_view typeName, ElemFn elem) {
    if (n.kind == Kind::Null) {
      out.clear();
      return;
    }
    if (n.kind != Kind::Seq) {
      typeError(n, typeName);
      return;
    }
    std::vector<T> items;
    items.reserve(n.items.size());
    for (const YamlNodePtr& e : n.items) {
      if (fatal_) break;
      T item;
      if (elem(*e, item)) items.push_back(std::move(item));
    }
    out = std::move(items);
  }

  bool cluster(const YamlNode& n, NamedCluster& c) {
    return record(n, "config.NamedCluster",
                  {{"name", [&](const YamlNode& v) { str(v, c.Name); }},
                   {"cluster", [&](const YamlNode& v) {
                      record(v, "config.Cluster", {{"server", [&](const YamlNode& s) { str(s, c.cluster.Server); }}});
                    }}});
  }

  bool context(const YamlNode& n, NamedContext& c) {
    return record(n, "config.NamedContext",
                  {{"name", [&](const YamlNode& v) { str(v, c.Name); }},
                   {"context", [&](const YamlNode& v) {
                      record(v, "config.Context",
                             {{"cluster", [&](const YamlNode& s) { str(s, c.context.Cluster); }},
                              {"user", [&](const YamlNode& s) { str(s, c.context.User); }}});
                    }}});
  }

  bool user(const YamlNode& n, NamedUser& u) {
    return record(n, "config.NamedUser",
                  {{"name", [&](const YamlNode& v) { str(v, u.Name); }},
                   {"user", [&](const YamlNode& v) {
                      record(v, "config.User",
                             {{"token", [&](const YamlNode& s) { str(s, u.user.Token); }},
                              {"refresh-token", [&](const YamlNode& s) { str(s, u.user.RefreshToken); }},
                              {"expiry", [&](const YamlNode& s) { time(s, u.user.Expiry); }}});
                    }}});
  }

  void config(const YamlNode& n, Config& cfg) {
    record(n, "config.Config",
           {{"apiVersion", [&](const YamlNode& v) { str(v, cfg.APIVersion); }},
            {"kind", [&](const YamlNode& v) { str(v, cfg.Kind); }},
            {"current-context", [&](const YamlNode& v) { str(v, cfg.CurrentContext); }},
            {"clusters",
             [&](const YamlNode& v) {
               list(v, cfg.Clusters, "[]config.NamedCluster",
                    [&](const YamlNode& e, NamedCluster& c) { return cluster(e, c); });
             }},
            {"contexts",
             [&](const YamlNode& v) {
               list(v, cfg.Contexts, "[]config.NamedContext",
                    [&](const YamlNode& e, NamedContext& c) { return context(e, c); });
             }},
            {"users", [&](const YamlNode& v) {
               list(v, cfg.Users, "[]config.NamedUser", [&](const YamlNode& e, NamedUser& u) { return user(e, u); });
             }}});
  }

  YamlTypeErrors errors_;
  std::optional<Error> fatal_;
};

}  // namespace

Result<void> decodeConfig(std::string_view text, Config& cfg, const std::string& source) {
  // Only the first document is read, as a Go reader unmarshals one document.
  // A repeated key is reported by the decoder, as a field set twice.
  YamlDocumentStream docs(text, YamlLimits{.uniqueKeys = false}, source);
  // Refused anywhere in the file, not only in the document that is read: the
  // next save would otherwise write a different value.
  if (docs.encodingFault()) return fail(*docs.encodingFault());
  TRY(std::optional<YamlNodePtr> root, docs.next());
  if (!root) return {};
  return Decoder().run(**root, cfg);
}

}  // namespace kelvo::config
