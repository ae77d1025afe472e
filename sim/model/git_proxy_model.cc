/*
 * Keeps a Git proxy's credentials with their path rules, and the access profiles that link bots to
 * those rules, and decides from them whether a bot may read or write a repository. A bot has
 * access when a profile it is assigned to is granted by a matching rule. Edits of existing records
 * find the record, compare the caller's version, validate, and only then write, so a refused edit
 * leaves the model as it was. An edit that alters something ends with changed(). Secrets are held
 * only as digests, and the whole state goes to and from JSON.
 */
#include "sim/model/git_proxy_model.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/quote.h"
#include "sim/model/digest.h"
#include "sim/model/proto_json.h"
#include "sim/model/random_text.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;
using nlohmann::json;

constexpr const char* kRead = "read";
constexpr const char* kReadWrite = "read-write";
// Counted in bytes; a pattern of exactly this length is still accepted.
constexpr size_t kMaxPatternLength = 4096;

Error invalid(std::string message) { return Error::connect(Code::InvalidArgument, std::move(message)); }

Error notFound(const char* what, const std::string& id) {
  return Error::connect(Code::NotFound, std::string(what) + " " + goQuote(id) + " not found");
}

// A change made against a version the record no longer has: the caller read
// it before someone else changed it, and must read it again.
Result<void> checkVersion(const char* what, const std::string& id, int64_t expected, int64_t current) {
  // Records created here start at version 1, so a request that leaves its version at the default 0
  // is refused as a conflict.
  if (expected == current) return {};
  return fail(
      Error::connect(Code::Aborted, fmt::format("version conflict on {} {}: expected version {}, current version {}",
                                                what, goQuote(id), expected, current)));
}

// The secret fields in the order the client reads them.
struct SecretField {
  const char* name;
  // A pointer to the accessor lets one loop check or store the secret fields alike, so a new field
  // needs only a table entry.
  const std::string& (v1::GitProxyCredentialSecret::*value)() const;
};
// The names become the keys of secret_digests in the state file, so renaming one would leave
// digests already stored under the old key.
constexpr std::array<SecretField, 4> kSecretFields{{
    {"password", &v1::GitProxyCredentialSecret::password},
    {"token", &v1::GitProxyCredentialSecret::token},
    {"github_private_key", &v1::GitProxyCredentialSecret::github_private_key},
    {"azure_devops_pat", &v1::GitProxyCredentialSecret::azure_devops_pat},
}};

// The operation a secret comes with, which decides the edge cases: only Create accepts a replace
// without material, and only Rotate refuses preserve.
enum class SecretUse { Create, Update, Rotate };

// The secret digests after `secret`'s action is applied to `current`.
Result<std::map<std::string, std::string>> applySecret(const std::map<std::string, std::string>& current,
                                                       const v1::GitProxyCredentialSecret& secret, SecretUse use) {
  // An empty string counts as not sent, so a secret cannot be set to the empty string.
  bool given = std::any_of(kSecretFields.begin(), kSecretFields.end(),
                           [&](const SecretField& f) { return !(secret.*f.value)().empty(); });
  switch (secret.action()) {
    case v1::GIT_PROXY_SECRET_ACTION_PRESERVE:
      if (use == SecretUse::Rotate)
        return fail(invalid("a rotation must replace or clear the secret, not preserve it"));
      if (given) return fail(invalid("secret material was sent with the preserve action: use replace to store it"));
      // On creation the current map is empty, so preserve yields a credential without a secret.
      return current;
    case v1::GIT_PROXY_SECRET_ACTION_REPLACE: {
      // Creation may replace with nothing, which gives a credential with no secret configured.
      // Later on the same request would silently erase the stored secret, so it must be spelled as
      // clear.
      if (!given && use != SecretUse::Create)
        return fail(invalid("the replace action needs secret material: use clear to remove the secret"));
      // The map starts empty rather than from the current digests: sending only a token to a
      // credential that had a password leaves the token alone.
      std::map<std::string, std::string> out;
      for (const auto& f : kSecretFields)
        if (const std::string& v = (secret.*f.value)(); !v.empty()) out[f.name] = sha256Digest(v);
      return out;
    }
    case v1::GIT_PROXY_SECRET_ACTION_CLEAR:
      if (given) return fail(invalid("secret material was sent with the clear action"));
      return std::map<std::string, std::string>{};
    default: return fail(invalid("secret action is required: use preserve, replace, or clear"));
  }
}

// Compares ASCII ranges directly, so the answer does not depend on the locale.
bool isPrefixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The prefix without slashes around it; empty when none was given.
Result<std::string> normalizedPrefix(const std::string& given) {
  size_t b = given.find_first_not_of('/');
  // Nothing but slashes counts as no prefix given; the caller then supplies one.
  if (b == std::string::npos) return std::string();
  // For "/team/git/" the first other character is at 1 and the last at 8, which gives the 8
  // characters "team/git".
  std::string p = given.substr(b, given.find_last_not_of('/') - b + 1);
  auto bad = [&] {
    return fail(invalid("invalid proxy path prefix " + goQuote(given) +
                        ": use path segments of letters, digits, \"-\", \".\", \"_\" or \"~\""));
  };
  if (p.size() > 256) return bad();
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view seg(p.data() + start, end - start);
    // Doubled slashes inside the prefix show up here as an empty segment: "a//b" splits into "a",
    // "" and "b" and is refused. Dot segments are refused by name, since their characters alone
    // would pass.
    if (seg.empty() || seg == "." || seg == ".." || !std::all_of(seg.begin(), seg.end(), isPrefixChar)) return bad();
    start = end + 1;
  }
  return p;
}

// The metadata as stored: defaults filled in, values checked, and the fields
// the service owns (identifier, version, secret and revocation flags) cleared.
Result<v1::GitProxyCredentialMetadata> checkedMetadata(const v1::GitProxyCredentialMetadata& in) {
  // Works on a copy, so the caller's message stays as sent. The result has no ID or version; the
  // caller must set both before storing it.
  v1::GitProxyCredentialMetadata m = in;
  m.clear_id();
  m.clear_version();
  m.clear_secret_configured();
  m.clear_revoked();
  // The provider is settled first because the checks on the auth type and the default host depend
  // on it.
  if (m.provider().empty()) m.set_provider("generic_https");
  if (m.provider() != "generic_https" && m.provider() != "github" && m.provider() != "azuredevops")
    return fail(
        invalid("provider " + goQuote(m.provider()) + " is not supported: use generic_https, github, or azuredevops"));
  if (m.scheme().empty()) m.set_scheme("https");
  if (m.scheme() != "https" && m.scheme() != "http")
    return fail(invalid("scheme " + goQuote(m.scheme()) + " is not supported: use https or http"));
  const std::string& auth = m.auth_type();
  if (m.provider() == "generic_https" && !auth.empty() && auth != "none" && auth != "username_token" &&
      auth != "username_password")
    return fail(
        invalid("auth type " + goQuote(auth) + " is not supported: use none, username_token, or username_password"));
  // Only the two hosted providers have a host to fall back on; a generic_https credential must
  // name its own.
  if (m.host().empty() && m.provider() == "github") m.set_host("github.com");
  if (m.host().empty() && m.provider() == "azuredevops") m.set_host("dev.azure.com");
  if (m.host().empty()) return fail(invalid("host is required for a generic_https credential"));
  // These characters would bring in a path, a user, a query or a fragment. The colon is not among
  // them, so "git.example:8443" passes.
  if (m.host().find_first_of("/ \t@?#") != std::string::npos)
    return fail(invalid("host " + goQuote(m.host()) + " must be a host name, with an optional port"));
  if (m.github_app_id() < 0 || m.github_installation_id() < 0)
    return fail(invalid("GitHub App and installation IDs cannot be negative"));
  TRY(std::string prefix, normalizedPrefix(m.proxy_path_prefix()));
  // This may still be empty: createCredential then uses the new ID, and updateCredential keeps the
  // prefix already stored.
  m.set_proxy_path_prefix(prefix);
  return m;
}

// Repository paths are compared without the slashes around them.
std::string trimSlashes(const std::string& s) {
  // Only the outer slashes go: "/org/app/" becomes "org/app", while a doubled slash in the middle
  // stays.
  size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of('/') - b + 1);
}

// Ranks accesses so that they can be compared: read-write is 2, read is 1, and anything else, the
// empty string included, is 0.
int accessRank(const std::string& access) { return access == kReadWrite ? 2 : access == kRead ? 1 : 0; }

// Compiles a pattern once for many matches. On failure it returns null and fills in error; on
// success error is left alone. Sharing the pointer lets a Rule be copied without compiling again.
std::shared_ptr<const re2::RE2> compile(const std::string& pattern, std::string& error) {
  re2::RE2::Options o;
  o.set_log_errors(false);  // a user's bad pattern is their error, not a line in our log
  auto re = std::make_shared<const re2::RE2>(pattern, o);
  if (!re->ok()) {
    error = re->error();
    return nullptr;
  }
  return re;
}

}  // namespace

// ---- credentials

std::vector<v1::GitProxyCredentialMetadata> GitProxyModel::credentials() const {
  // Only metadata is handed out; the secret digests and the rules stay inside.
  std::vector<v1::GitProxyCredentialMetadata> out;
  for (const auto& c : credentials_) out.push_back(c.meta);
  return out;
}

// The pointer leads into credentials_, so it must be used before a credential is added or removed.
Result<GitProxyModel::Credential*> GitProxyModel::findCredential(const std::string& id) {
  if (id.empty()) return fail(invalid("credential ID is required"));
  for (auto& c : credentials_)
    if (c.meta.id() == id) return &c;
  return fail(notFound("credential", id));
}

Result<const GitProxyModel::Credential*> GitProxyModel::findCredential(const std::string& id) const {
  // Borrows the non-const lookup, which changes nothing, and gives the pointer back as const.
  TRY(Credential * c, const_cast<GitProxyModel*>(this)->findCredential(id));
  return c;
}

Result<v1::GitProxyCredentialMetadata> GitProxyModel::credential(const std::string& id) const {
  TRY(const Credential* c, findCredential(id));
  return c->meta;
}

// Refuses equal prefixes only. Nested ones such as "team" and "team/git" may coexist, because
// checkAuthorization takes the longest that fits. An update passes its own ID as except_id so that
// it does not collide with itself.
Result<void> GitProxyModel::checkPrefixFree(const std::string& prefix, const std::string& except_id) const {
  for (const auto& c : credentials_)
    if (c.meta.id() != except_id && c.meta.proxy_path_prefix() == prefix)
      return fail(Error::connect(Code::AlreadyExists, "proxy path prefix " + goQuote(prefix) +
                                                          " is already used by credential " + goQuote(c.meta.id())));
  return {};
}

// Draws until the ID is unused among profiles, credentials and the rules of every credential, so
// one ID never stands for two live records. The result is the kind, a hyphen and 10 random
// characters.
std::string GitProxyModel::newId(const char* kind) const {
  for (;;) {
    std::string id = std::string(kind) + "-" + randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", 10);
    bool taken = std::any_of(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id() == id; });
    for (const auto& c : credentials_) {
      taken = taken || c.meta.id() == id;
      for (const auto& r : c.rules) taken = taken || r.rule.id() == id;
    }
    if (!taken) return id;
  }
}

Result<v1::GitProxyCredentialMetadata> GitProxyModel::createCredential(const v1::GitProxyCredentialMetadata& meta,
                                                                       const v1::GitProxyCredentialSecret& secret) {
  if (!meta.id().empty()) return fail(invalid("a credential's ID is assigned by the service: leave id empty"));
  TRY(auto m, checkedMetadata(meta));
  TRY(auto digests, applySecret({}, secret, SecretUse::Create));
  // The ID is drawn before the prefix is checked because a credential without a prefix is reached
  // under its ID.
  std::string id = newId("cred");
  if (m.proxy_path_prefix().empty()) m.set_proxy_path_prefix(id);
  // A generated prefix is checked too: another credential may have been given that very text as
  // its prefix.
  TRY_VOID(checkPrefixFree(m.proxy_path_prefix(), ""));
  m.set_id(id);
  m.set_version(1);
  m.set_secret_configured(!digests.empty());
  // A new credential starts without rules, so it grants nothing until createPathRule adds one.
  credentials_.push_back(Credential{m, std::move(digests), {}});
  changed();
  return m;
}

Result<v1::GitProxyCredentialMetadata> GitProxyModel::updateCredential(const v1::GitProxyCredentialMetadata& meta,
                                                                       const v1::GitProxyCredentialSecret& secret) {
  TRY(Credential * c, findCredential(meta.id()));
  TRY_VOID(checkVersion("credential", c->meta.id(), meta.version(), c->meta.version()));
  TRY(auto m, checkedMetadata(meta));
  TRY(auto digests, applySecret(c->secret_digests, secret, SecretUse::Update));
  // Leaving the prefix out of an update keeps the stored one, so the paths that bots use go on
  // working.
  if (m.proxy_path_prefix().empty()) m.set_proxy_path_prefix(c->meta.proxy_path_prefix());
  TRY_VOID(checkPrefixFree(m.proxy_path_prefix(), c->meta.id()));
  m.set_id(c->meta.id());
  m.set_version(c->meta.version() + 1);
  m.set_secret_configured(!digests.empty());
  // The metadata is replaced as a whole: apart from the prefix, a field left out takes its default
  // and not its former value. The path rules are not touched.
  c->meta = m;
  c->secret_digests = std::move(digests);
  changed();
  return m;
}

// Changes only the secret, the version and the configured flag. A clear is accepted here as well
// and leaves the credential in place without a secret.
Result<v1::GitProxyCredentialMetadata> GitProxyModel::rotateCredential(const std::string& id, int64_t version,
                                                                       const v1::GitProxyCredentialSecret& secret) {
  TRY(Credential * c, findCredential(id));
  TRY_VOID(checkVersion("credential", id, version, c->meta.version()));
  TRY(auto digests, applySecret(c->secret_digests, secret, SecretUse::Rotate));
  c->secret_digests = std::move(digests);
  c->meta.set_version(c->meta.version() + 1);
  c->meta.set_secret_configured(!c->secret_digests.empty());
  changed();
  return c->meta;
}

Result<v1::GitProxyCredentialMetadata> GitProxyModel::revokeCredential(const std::string& id, int64_t version) {
  TRY(Credential * c, findCredential(id));
  TRY_VOID(checkVersion("credential", id, version, c->meta.version()));
  // Copied first, because c points at the element that is about to be erased.
  v1::GitProxyCredentialMetadata m = c->meta;
  m.set_version(m.version() + 1);
  m.set_secret_configured(false);
  m.set_revoked(true);
  // The credential's rules go with it, and with them their grants, so profiles that only those
  // rules used can be deleted afterwards. The revoked flag is seen only in the returned copy.
  std::erase_if(credentials_, [&](const Credential& x) { return x.meta.id() == id; });
  changed();
  return m;
}

// ---- path rules

Result<GitProxyModel::Rule> GitProxyModel::checkedRule(const Credential& c, const v1::GitProxyPathRule& in,
                                                       const std::string& except_id) const {
  // Checks a copy of the rule against the credential it is to belong to and changes nothing. The
  // copy comes back without ID and version, which the caller sets.
  Rule r{in, nullptr};
  v1::GitProxyPathRule& rule = r.rule;
  rule.clear_id();
  rule.clear_version();
  if (rule.pattern_type().empty()) rule.set_pattern_type("exact");
  if (rule.pattern_type() != "exact" && rule.pattern_type() != "regex")
    return fail(invalid("pattern type " + goQuote(rule.pattern_type()) + " is not supported: use exact or regex"));
  // Trimming comes before the check for emptiness, so an exact pattern of "/" is refused as
  // missing. A regex is left as written, since its slashes are part of the expression.
  if (rule.pattern_type() == "exact") rule.set_path_pattern(trimSlashes(rule.path_pattern()));
  if (rule.path_pattern().empty()) return fail(invalid("path pattern is required"));
  if (rule.path_pattern().size() > kMaxPatternLength)
    return fail(invalid(fmt::format("path pattern is longer than {} characters", kMaxPatternLength)));
  if (rule.pattern_type() == "regex") {
    std::string error;
    // The compiled form is kept with the rule. It also marks the rule as a regex:
    // checkAuthorization tells the two types apart by whether this pointer is null.
    r.regex = compile(rule.path_pattern(), error);
    if (!r.regex) return fail(invalid("invalid regular expression " + goQuote(rule.path_pattern()) + ": " + error));
  }
  std::vector<std::string> seen;
  for (const auto& g : rule.grants()) {
    if (g.access() != kRead && g.access() != kReadWrite)
      return fail(invalid("invalid access " + goQuote(g.access()) + " for profile " +
                          goQuote(g.repo_access_profile_id()) + ": use read or read-write"));
    // One grant for each profile keeps a rule from giving the same profile both read and
    // read-write.
    if (std::find(seen.begin(), seen.end(), g.repo_access_profile_id()) != seen.end())
      return fail(invalid("access profile " + goQuote(g.repo_access_profile_id()) + " is granted twice"));
    seen.push_back(g.repo_access_profile_id());
    // A grant must name an existing profile. As deleteProfile refuses a profile that is still
    // granted, edits cannot leave a grant pointing at nothing.
    if (!std::any_of(profiles_.begin(), profiles_.end(),
                     [&](const auto& p) { return p.id() == g.repo_access_profile_id(); }))
      return fail(notFound("access profile", g.repo_access_profile_id()));
  }
  // A duplicate means the same type and the same text, so one text may serve as both an exact and
  // a regex rule.
  for (const auto& other : c.rules)
    if (other.rule.id() != except_id && other.rule.pattern_type() == rule.pattern_type() &&
        other.rule.path_pattern() == rule.path_pattern())
      return fail(Error::connect(Code::AlreadyExists, "path rule " + goQuote(other.rule.id()) + " of credential " +
                                                          goQuote(c.meta.id()) + " already has the " +
                                                          rule.pattern_type() + " pattern " +
                                                          goQuote(rule.path_pattern())));
  return r;
}

Result<std::vector<v1::GitProxyPathRule>> GitProxyModel::pathRules(const std::string& credential_id) const {
  TRY(const Credential* c, findCredential(credential_id));
  std::vector<v1::GitProxyPathRule> out;
  for (const auto& r : c->rules) out.push_back(r.rule);
  return out;
}

Result<v1::GitProxyPathRule> GitProxyModel::pathRule(const std::string& credential_id, const std::string& id) const {
  TRY(const Credential* c, findCredential(credential_id));
  for (const auto& r : c->rules)
    if (r.rule.id() == id) return r.rule;
  return fail(notFound("path rule", id));
}

Result<v1::GitProxyPathRule> GitProxyModel::createPathRule(const std::string& credential_id,
                                                           const v1::GitProxyPathRule& rule) {
  TRY(Credential * c, findCredential(credential_id));
  if (!rule.id().empty()) return fail(invalid("a path rule's ID is assigned by the service: leave id empty"));
  TRY(Rule r, checkedRule(*c, rule, ""));
  // Drawn only after the rule has passed its checks, so that refused rules use up no IDs.
  r.rule.set_id(newId("rule"));
  r.rule.set_version(1);
  c->rules.push_back(r);
  changed();
  return r.rule;
}

Result<v1::GitProxyPathRule> GitProxyModel::updatePathRule(const std::string& credential_id,
                                                           const v1::GitProxyPathRule& rule) {
  TRY(Credential * c, findCredential(credential_id));
  auto it = std::find_if(c->rules.begin(), c->rules.end(), [&](const Rule& r) { return r.rule.id() == rule.id(); });
  // A missing ID is reported as not found, just like an unknown one.
  if (rule.id().empty() || it == c->rules.end()) return fail(notFound("path rule", rule.id()));
  TRY_VOID(checkVersion("path rule", rule.id(), rule.version(), it->rule.version()));
  // Passing the rule's own ID lets an update keep its pattern, for example when only the grants
  // change.
  TRY(Rule r, checkedRule(*c, rule, rule.id()));
  r.rule.set_id(rule.id());
  // The new version counts on from the stored one. The assignment below replaces pattern, grants
  // and compiled regex together, so the regex cannot lag behind its text.
  r.rule.set_version(it->rule.version() + 1);
  *it = r;
  changed();
  return r.rule;
}

// Needs the current version, so a rule that someone has changed since the caller read it is not
// deleted unseen.
Result<void> GitProxyModel::deletePathRule(const std::string& credential_id, const std::string& id, int64_t version) {
  TRY(Credential * c, findCredential(credential_id));
  auto it = std::find_if(c->rules.begin(), c->rules.end(), [&](const Rule& r) { return r.rule.id() == id; });
  if (id.empty() || it == c->rules.end()) return fail(notFound("path rule", id));
  TRY_VOID(checkVersion("path rule", id, version, it->rule.version()));
  c->rules.erase(it);
  changed();
  return {};
}

// ---- profiles and assignments

Result<v1::GitProxyRepoAccessProfile*> GitProxyModel::findProfile(const std::string& id) {
  // The pointer leads into profiles_ and must be used before a profile is added or removed. An
  // empty ID never matches.
  for (auto& p : profiles_)
    if (!id.empty() && p.id() == id) return &p;
  return fail(notFound("access profile", id));
}

Result<v1::GitProxyRepoAccessProfile> GitProxyModel::profile(const std::string& id) const {
  TRY(auto* p, const_cast<GitProxyModel*>(this)->findProfile(id));
  return *p;
}

namespace {

// Profile names are what people read in lists, so two profiles never share one.
Result<void> checkProfileName(const std::vector<v1::GitProxyRepoAccessProfile>& all, const std::string& name,
                              const std::string& except_id) {
  if (name.empty()) return fail(invalid("profile name is required"));
  for (const auto& p : all)
    if (p.id() != except_id && p.name() == name)
      return fail(Error::connect(Code::AlreadyExists, "access profile name " + goQuote(name) +
                                                          " is already used by profile " + goQuote(p.id())));
  return {};
}

}  // namespace

// Assigned bots change only through assignBot and unassignBot: a profile
// restated by a create or an update keeps its own.
Result<v1::GitProxyRepoAccessProfile> GitProxyModel::createProfile(const v1::GitProxyRepoAccessProfile& in) {
  if (!in.id().empty()) return fail(invalid("a profile's ID is assigned by the service: leave id empty"));
  TRY_VOID(checkProfileName(profiles_, in.name(), ""));
  // Starts from an empty message and copies only the name, so bots listed in the request are left
  // out.
  v1::GitProxyRepoAccessProfile p;
  p.set_name(in.name());
  p.set_id(newId("prof"));
  p.set_version(1);
  profiles_.push_back(p);
  changed();
  return p;
}

Result<v1::GitProxyRepoAccessProfile> GitProxyModel::updateProfile(const v1::GitProxyRepoAccessProfile& in) {
  TRY(auto* p, findProfile(in.id()));
  TRY_VOID(checkVersion("access profile", in.id(), in.version(), p->version()));
  TRY_VOID(checkProfileName(profiles_, in.name(), in.id()));
  // Only the name is taken from the request; the rest of the stored profile stays.
  p->set_name(in.name());
  p->set_version(p->version() + 1);
  changed();
  return *p;
}

Result<void> GitProxyModel::deleteProfile(const std::string& id, int64_t version) {
  TRY(auto* p, findProfile(id));
  TRY_VOID(checkVersion("access profile", id, version, p->version()));
  // Looks through the rules of every credential and stops at the first grant, which the error
  // names so that the caller knows where to remove it. Assigned bots do not prevent deletion.
  for (const auto& c : credentials_)
    for (const auto& r : c.rules)
      for (const auto& g : r.rule.grants())
        if (g.repo_access_profile_id() == id)
          return fail(Error::connect(Code::FailedPrecondition, "PROFILE_IN_USE: access profile " + goQuote(id) +
                                                                   " is still granted by path rule " +
                                                                   goQuote(r.rule.id()) + " of credential " +
                                                                   goQuote(c.meta.id())));
  std::erase_if(profiles_, [&](const auto& x) { return x.id() == id; });
  changed();
  return {};
}

Result<v1::GitProxyRepoAccessProfile> GitProxyModel::assignBot(const std::string& profile_id, const std::string& bot,
                                                               int64_t version) {
  TRY(auto* p, findProfile(profile_id));
  TRY_VOID(checkVersion("access profile", profile_id, version, p->version()));
  auto& bots = *p->mutable_assigned_bot_ids();
  // Assigning a bot twice succeeds without a new version. The version is compared first, though,
  // so repeating a request that already took effect with its old version is refused as a conflict.
  if (std::find(bots.begin(), bots.end(), bot) != bots.end()) return *p;
  p->add_assigned_bot_ids(bot);
  p->set_version(p->version() + 1);
  changed();
  return *p;
}

Result<v1::GitProxyRepoAccessProfile> GitProxyModel::unassignBot(const std::string& profile_id, const std::string& bot,
                                                                 int64_t version) {
  TRY(auto* p, findProfile(profile_id));
  TRY_VOID(checkVersion("access profile", profile_id, version, p->version()));
  auto& bots = *p->mutable_assigned_bot_ids();
  auto it = std::find(bots.begin(), bots.end(), bot);
  // Removing a bot that is not assigned is no error and leaves the version as it was.
  if (it == bots.end()) return *p;
  bots.erase(it);
  p->set_version(p->version() + 1);
  changed();
  return *p;
}

// ---- access

namespace {

// The highest access that `rule` grants to any of `profiles`, and the
// profiles that hold it through the rule.
struct Granted {
  // Empty when the rule grants nothing to the profiles asked about.
  std::string access;
  std::vector<std::string> profile_ids;
};

Granted grantedTo(const v1::GitProxyPathRule& rule, const std::vector<std::string>& profiles) {
  Granted g;
  for (const auto& grant : rule.grants()) {
    if (std::find(profiles.begin(), profiles.end(), grant.repo_access_profile_id()) == profiles.end()) continue;
    g.profile_ids.push_back(grant.repo_access_profile_id());
    // An empty access ranks 0, so the first grant found always takes its place. With read through
    // one profile and read-write through another, the result is read-write and both profiles are
    // listed.
    if (accessRank(grant.access()) > accessRank(g.access)) g.access = grant.access();
  }
  return g;
}

std::vector<std::string> profilesOf(const std::vector<v1::GitProxyRepoAccessProfile>& all, const std::string& bot) {
  std::vector<std::string> out;
  for (const auto& p : all)
    if (std::find(p.assigned_bot_ids().begin(), p.assigned_bot_ids().end(), bot) != p.assigned_bot_ids().end())
      out.push_back(p.id());
  return out;
}

// An exact rule names the upstream path as the proxy passes it on; a path
// that ends in ".git" still matches a rule written without it, since Git
// clients add the suffix or leave it out at will. A regex must match the
// whole path, with or without that suffix.
bool ruleMatches(const v1::GitProxyPathRule& rule, const re2::RE2* regex, const std::string& upstream) {
  std::string bare = upstream;
  bool suffixed = upstream.ends_with(".git");
  // Drops the four characters of ".git", so "org/app.git" becomes "org/app".
  if (suffixed) bare.resize(bare.size() - 4);
  if (regex) return re2::RE2::FullMatch(upstream, *regex) || (suffixed && re2::RE2::FullMatch(bare, *regex));
  const std::string& p = rule.path_pattern();
  // A rule that itself ends in ".git" matches only literally: "org/app.git" covers neither
  // "org/app" nor "org/app.git.git".
  return upstream == p || (suffixed && !p.ends_with(".git") && bare == p);
}

}  // namespace

// Lists what a bot holds, with one entry for each rule that grants it something. No path is
// matched and overlapping rules are not merged, so checkAuthorization is what settles a given
// repository.
std::vector<v1::GitProxyEffectiveAccess> GitProxyModel::effectiveAccess(const std::string& bot) const {
  std::vector<std::string> mine = profilesOf(profiles_, bot);
  std::vector<v1::GitProxyEffectiveAccess> out;
  for (const auto& c : credentials_) {
    for (const auto& r : c.rules) {
      Granted g = grantedTo(r.rule, mine);
      if (g.access.empty()) continue;
      v1::GitProxyEffectiveAccess e;
      e.set_credential_id(c.meta.id());
      e.set_path_rule_id(r.rule.id());
      e.set_proxy_path_prefix(c.meta.proxy_path_prefix());
      e.set_path_pattern(r.rule.path_pattern());
      e.set_access(g.access);
      for (auto& id : g.profile_ids) e.add_profile_ids(std::move(id));
      out.push_back(std::move(e));
    }
  }
  return out;
}

Result<v1::CheckGitProxyAuthorizationResponse> GitProxyModel::checkAuthorization(const std::string& bot,
                                                                                 const std::string& repository_path,
                                                                                 const std::string& operation) const {
  // The operations are "read" and "write", unlike the access names in grants, which are "read" and
  // "read-write".
  if (operation != "read" && operation != "write")
    return fail(invalid("unsupported operation " + goQuote(operation) + ": use read or write"));
  std::string path = trimSlashes(repository_path);
  if (path.empty()) return fail(invalid("repository path is required"));

  v1::CheckGitProxyAuthorizationResponse out;
  out.set_config_version(config_version_);
  // The answer starts as a refusal and is changed only when a rule says otherwise. A denial is a
  // normal response; errors are kept for malformed requests.
  out.set_error_code("NO_MATCHING_GRANT");

  // The credential is the one whose prefix is the longest leading part of the path.
  const Credential* cred = nullptr;
  for (const auto& c : credentials_) {
    const std::string& p = c.meta.proxy_path_prefix();
    // The slash test keeps "team" from claiming "teams/app", and the size test demands something
    // after the slash. For "team/git/org/app" both "team" and "team/git" fit; the longer wins and
    // leaves "org/app" as the upstream path.
    if (path.size() > p.size() + 1 && path.starts_with(p) && path[p.size()] == '/' &&
        (!cred || p.size() > cred->meta.proxy_path_prefix().size()))
      cred = &c;
  }
  // Once a credential is chosen only its rules count: there is no falling back to one with a
  // shorter prefix.
  if (!cred) return out;
  out.set_credential_id(cred->meta.id());
  std::string upstream = path.substr(cred->meta.proxy_path_prefix().size() + 1);

  // Exact rules are the more specific, so they are asked first.
  std::vector<const Rule*> ordered;
  // Within each of the two groups the rules keep their stored order, which decides the rule
  // reported when several would allow the request.
  for (const auto& r : cred->rules)
    if (!r.regex) ordered.push_back(&r);
  for (const auto& r : cred->rules)
    if (r.regex) ordered.push_back(&r);

  std::vector<std::string> mine = profilesOf(profiles_, bot);
  // A read needs rank 1, so read-write satisfies it too; a write needs rank 2.
  int needed = operation == "write" ? accessRank(kReadWrite) : accessRank(kRead);
  const Rule* read_only = nullptr;
  for (const Rule* r : ordered) {
    if (!ruleMatches(r->rule, r->regex.get(), upstream)) continue;
    Granted g = grantedTo(r->rule, mine);
    // A rule that matches the path but grants this bot nothing does not end the search.
    if (g.access.empty()) continue;
    // A read-only match does not end a write request either. If an exact rule grants read and a
    // regex grants read-write, a write is allowed through the regex, while a read is allowed
    // through the exact rule and reports "read".
    if (accessRank(g.access) >= needed) {
      out.set_allowed(true);
      out.clear_error_code();
      out.set_path_rule_id(r->rule.id());
      out.set_access(g.access);
      return out;
    }
    if (!read_only) read_only = r;
  }
  // Only a write can get here, as any grant is enough for a read. The first read-only rule is
  // named, so the caller sees that the bot has access but not enough of it.
  if (read_only) {
    out.set_error_code("WRITE_ACCESS_REQUIRED");
    out.set_path_rule_id(read_only->rule.id());
    out.set_access(kRead);
  }
  return out;
}

// ---- the state file

json GitProxyModel::toJson() const {
  // Compiled expressions are not written out; loadJson rebuilds them from the patterns. Secrets
  // appear only as their digests.
  json creds = json::array();
  for (const auto& c : credentials_) {
    json rules = json::array();
    for (const auto& r : c.rules) rules.push_back(protoJson(r.rule));
    creds.push_back({{"metadata", protoJson(c.meta)}, {"secret_digests", c.secret_digests}, {"path_rules", rules}});
  }
  json profiles = json::array();
  for (const auto& p : profiles_) profiles.push_back(protoJson(p));
  return {{"config_version", config_version_}, {"credentials", creds}, {"profiles", profiles}};
}

Result<void> GitProxyModel::loadJson(const json& j) {
  // Everything is read into a separate model that replaces this one at the very end, so a failed
  // load leaves the present state as it was.
  GitProxyModel m;
  try {
    // Missing keys take defaults, so an empty object loads as a model at version 1 without
    // credentials or profiles.
    m.config_version_ = j.value("config_version", int64_t{1});
    for (const auto& pj : j.value("profiles", json::array())) {
      v1::GitProxyRepoAccessProfile p;
      if (!fromProtoJson(pj, &p)) return fail("malformed Git proxy profile");
      m.profiles_.push_back(std::move(p));
    }
    for (const auto& cj : j.value("credentials", json::array())) {
      Credential c;
      // Metadata is required: at() throws when the key is missing, and the handler below turns
      // that into an error.
      if (!fromProtoJson(cj.at("metadata"), &c.meta)) return fail("malformed Git proxy credential");
      c.secret_digests = cj.value("secret_digests", std::map<std::string, std::string>{});
      for (const auto& rj : cj.value("path_rules", json::array())) {
        Rule r;
        if (!fromProtoJson(rj, &r.rule)) return fail("malformed Git proxy path rule");
        if (r.rule.pattern_type() == "regex") {
          std::string error;
          // A stored regex that no longer compiles fails the whole load. Without its compiled form
          // the rule would be matched as an exact path.
          r.regex = compile(r.rule.path_pattern(), error);
          if (!r.regex) return fail("Git proxy path rule " + r.rule.id() + ": " + error);
        }
        c.rules.push_back(std::move(r));
      }
      m.credentials_.push_back(std::move(c));
    }
  } catch (const json::exception& e) {
    return fail(std::string("malformed Git proxy state: ") + e.what());
  }
  *this = std::move(m);
  return {};
}

}  // namespace kelvo::sim
