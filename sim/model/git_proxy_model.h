#pragma once
// A Git proxy addon's own state: its upstream credentials, repository path
// rules and access profiles, under one configuration version.
//
// Every record carries a version that starts at 1 and goes up with each
// change; a change names the version it expects and is refused with `aborted`
// when the record has moved on, so two administrators never overwrite each
// other unknowingly. Every change also raises the addon's config_version,
// which the caller returns in the mutation's metadata.
//
// Secret material is write-only: the model keeps a SHA-256 digest of each
// secret field, enough to say whether a secret is configured and to tell one
// rotation from the next, and never the text, so neither a response, the
// state file nor the control API can hand a secret back.
//
// Bots are named by the caller, which has already checked that the bot exists
// (a bot's name is its identity on the platform).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "kelvo/v1/api.pb.h"
#include "sim/model/addon_kind_model.h"

namespace re2 {
class RE2;
}

namespace kelvo::sim {

class GitProxyModel : public AddonKindModel {
 public:
  static constexpr const char* kSource = "git-proxy";
  static constexpr const char* kKind = "a Git proxy";

  int64_t configVersion() const { return config_version_; }

  // Credentials. Identifiers are assigned here; proxy_path_prefix is unique
  // within the addon.
  std::vector<kelvo::v1::GitProxyCredentialMetadata> credentials() const;
  Result<kelvo::v1::GitProxyCredentialMetadata> credential(const std::string& id) const;
  Result<kelvo::v1::GitProxyCredentialMetadata> createCredential(const kelvo::v1::GitProxyCredentialMetadata& meta,
                                                                 const kelvo::v1::GitProxyCredentialSecret& secret);
  // Restates the whole metadata (id and expected version inside it) and
  // applies the secret's action.
  Result<kelvo::v1::GitProxyCredentialMetadata> updateCredential(const kelvo::v1::GitProxyCredentialMetadata& meta,
                                                                 const kelvo::v1::GitProxyCredentialSecret& secret);
  Result<kelvo::v1::GitProxyCredentialMetadata> rotateCredential(const std::string& id, int64_t version,
                                                                 const kelvo::v1::GitProxyCredentialSecret& secret);
  // Removes the credential with its path rules and secret; returns what it
  // was, marked revoked.
  Result<kelvo::v1::GitProxyCredentialMetadata> revokeCredential(const std::string& id, int64_t version);

  // Path rules under one credential. A grant names an existing profile and
  // "read" or "read-write"; a regex pattern must compile.
  Result<std::vector<kelvo::v1::GitProxyPathRule>> pathRules(const std::string& credential_id) const;
  Result<kelvo::v1::GitProxyPathRule> pathRule(const std::string& credential_id, const std::string& id) const;
  Result<kelvo::v1::GitProxyPathRule> createPathRule(const std::string& credential_id,
                                                     const kelvo::v1::GitProxyPathRule& rule);
  Result<kelvo::v1::GitProxyPathRule> updatePathRule(const std::string& credential_id,
                                                     const kelvo::v1::GitProxyPathRule& rule);
  Result<void> deletePathRule(const std::string& credential_id, const std::string& id, int64_t version);

  // Access profiles and the bots assigned to them.
  std::vector<kelvo::v1::GitProxyRepoAccessProfile> profiles() const { return profiles_; }
  Result<kelvo::v1::GitProxyRepoAccessProfile> profile(const std::string& id) const;
  Result<kelvo::v1::GitProxyRepoAccessProfile> createProfile(const kelvo::v1::GitProxyRepoAccessProfile& p);
  Result<kelvo::v1::GitProxyRepoAccessProfile> updateProfile(const kelvo::v1::GitProxyRepoAccessProfile& p);
  // Refused while a path rule still grants the profile.
  Result<void> deleteProfile(const std::string& id, int64_t version);
  // Assigning an assigned bot, or unassigning one that is not, changes nothing.
  Result<kelvo::v1::GitProxyRepoAccessProfile> assignBot(const std::string& profile_id, const std::string& bot,
                                                         int64_t version);
  Result<kelvo::v1::GitProxyRepoAccessProfile> unassignBot(const std::string& profile_id, const std::string& bot,
                                                           int64_t version);

  // What a bot may reach: one entry per path rule that grants any of its
  // profiles, with the highest access among them.
  std::vector<kelvo::v1::GitProxyEffectiveAccess> effectiveAccess(const std::string& bot) const;
  // The decision the proxy would take for `bot` doing `operation` ("read" or
  // "write") on "<proxy-path-prefix>/<upstream-repository-path>".
  Result<kelvo::v1::CheckGitProxyAuthorizationResponse> checkAuthorization(const std::string& bot,
                                                                           const std::string& repository_path,
                                                                           const std::string& operation) const;

  nlohmann::json toJson() const;
  Result<void> loadJson(const nlohmann::json& j);

 private:
  struct Rule {
    kelvo::v1::GitProxyPathRule rule;
    std::shared_ptr<const re2::RE2> regex;  // for regex rules; shared so the model stays copyable
  };
  struct Credential {
    kelvo::v1::GitProxyCredentialMetadata meta;
    std::map<std::string, std::string> secret_digests;  // secret field name -> "sha256:<hex>"
    std::vector<Rule> rules;
  };

  Result<Credential*> findCredential(const std::string& id);
  Result<const Credential*> findCredential(const std::string& id) const;
  Result<kelvo::v1::GitProxyRepoAccessProfile*> findProfile(const std::string& id);
  Result<void> checkPrefixFree(const std::string& prefix, const std::string& except_id) const;
  Result<Rule> checkedRule(const Credential& c, const kelvo::v1::GitProxyPathRule& in,
                           const std::string& except_id) const;
  std::string newId(const char* kind) const;
  void changed() { ++config_version_; }

  std::vector<Credential> credentials_;
  std::vector<kelvo::v1::GitProxyRepoAccessProfile> profiles_;
  int64_t config_version_ = 1;
};

}  // namespace kelvo::sim
