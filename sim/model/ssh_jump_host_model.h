#pragma once
// An SSH jump host addon's own state: the external public keys that may log
// in to the jump host, under one configuration version, and the jump host's
// host key. Its SSH service comes up with the install: the addon's SSH
// status is Pending until then and Ready after.
//
// Keys carry a version that starts at 1 and goes up with each replacement; a
// replacement or removal names the version it expects and is refused with
// `aborted` when the key has moved on. Key changes raise the addon's
// config_version. Which bots the jump host reaches is not kept here: an
// assignment is stored on the bot (World::assignAddon), so it leaves the
// config_version alone.
//
// The host key is made with the model, and each bot behind it gets a host
// key derived from it, so the guidance can pin both ends of a connection.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "kelvo/v1/api.pb.h"
#include "sim/model/addon_kind_model.h"

namespace kelvo::sim {

class SshJumpHostModel : public AddonKindModel {
 public:
  static constexpr const char* kSource = "ssh-jumphost";
  static constexpr const char* kKind = "an SSH jump host";
  static constexpr int kDefaultPort = 2222;
  // Who logs in: external keys log in to the jump host as kJumpUser, and go
  // on to a bot's pod as kTargetUser.
  static constexpr const char* kJumpUser = "jump";
  static constexpr const char* kTargetUser = "bot";

  // Makes the jump host's host key.
  SshJumpHostModel();

  void created(kelvo::v1::Addon& a) { a.mutable_ssh_status()->set_phase("Pending"); }
  void ready(kelvo::v1::Addon& a) { a.mutable_ssh_status()->set_phase("Ready"); }

  int64_t configVersion() const { return config_version_; }

  // Keys. Identifiers are assigned here; the service fills key_type,
  // fingerprint and comment from the public key, and one key may be present
  // only once in an addon.
  const std::vector<kelvo::v1::SSHKey>& keys() const { return keys_; }
  Result<kelvo::v1::SSHKey> key(const std::string& id) const;
  // Takes name and public_key; id and version are the service's.
  Result<kelvo::v1::SSHKey> createKey(const kelvo::v1::SSHKey& in);
  // Restates name and public_key of the key `in.id()` at version `in.version()`.
  Result<kelvo::v1::SSHKey> updateKey(const kelvo::v1::SSHKey& in);
  Result<void> deleteKey(const std::string& id, int64_t version);

  // How bot `b` is reached through addon `a` (the addon that holds this model).
  kelvo::v1::SSHReachableBot reachableBot(const kelvo::v1::Addon& a, const kelvo::v1::Bot& b) const;
  // The guidance for reaching bot `b`: failed_precondition unless it is
  // assigned to `a`.
  Result<kelvo::v1::GetSSHConnectionGuideResponse> connectionGuide(const kelvo::v1::Addon& a,
                                                                   const kelvo::v1::Bot& b) const;
  // The jump host's public host key line ("ssh-ed25519 AAAA...").
  std::string hostKey() const;

  nlohmann::json toJson() const;
  Result<void> loadJson(const nlohmann::json& j);

 private:
  Result<kelvo::v1::SSHKey> filled(const kelvo::v1::SSHKey& in, const std::string& except_id) const;
  Result<kelvo::v1::SSHKey*> find(const std::string& id);

  std::vector<kelvo::v1::SSHKey> keys_;
  std::string host_key_;  // the Ed25519 host key's 32 bytes
  int64_t config_version_ = 1;
};

// True when bot `b` carries an assignment of the addon named `addon`.
bool assignedTo(const kelvo::v1::Bot& b, const std::string& addon);

}  // namespace kelvo::sim
