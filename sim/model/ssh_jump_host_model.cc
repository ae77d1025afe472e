/*
 * Keeps a jump host's SSH keys in memory and builds the commands a user needs to reach a bot
 * through it. New, replaced and loaded keys all pass through filled(), which parses the public key
 * and refuses a fingerprint already held. Replacing or removing a key first finds it and compares
 * versions, and each successful change raises config_version_. The bytes in host_key_ feed both
 * the jump host's public line and the key derived for each bot, so saving and loading that one
 * value keeps both ends' known_hosts entries valid.
 */
#include "sim/model/ssh_jump_host_model.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "core/quote.h"
#include "sim/model/digest.h"
#include "sim/model/random_text.h"
#include "sim/model/ssh_public_key.h"

namespace kelvo::sim {
namespace {

namespace v1 = kelvo::v1;
using nlohmann::json;

constexpr const char* kHostKeyType = "ssh-ed25519";

Error invalid(std::string message) { return Error::connect(Code::InvalidArgument, std::move(message)); }

Error keyNotFound(const std::string& id) { return Error::connect(Code::NotFound, "SSH key " + goQuote(id) + " not found"); }

// A change made against a version the key no longer has: the caller read it
// before someone else changed it, and must read it again.
Result<void> checkVersion(const v1::SSHKey& k, int64_t expected) {
  if (expected == k.version()) return {};
  return fail(Error::connect(Code::Aborted, fmt::format("version conflict on SSH key {}: expected version {}, current version {}",
                                                        goQuote(k.id()), expected, k.version())));
}

// The random bytes serve directly as the public half of the host key; no key pair is generated.
std::string newHostKey() {
  std::array<unsigned char, 32> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("random source failed");
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// An SSH key blob is the type name followed by the key data, each as an SSH string. The 32 key
// bytes therefore come last, which loadJson() relies on to get them back.
std::string hostKeyBlob(std::string_view key32) { return sshString(kHostKeyType) + sshString(key32); }

// The host key of a bot's pod: derived from the jump host's own and the bot's
// UID, so it stays the same across restarts without being stored.
std::string targetHostKeyBlob(const std::string& jump_key, const v1::Bot& b) {
  // Seeding with the UID rather than the name means a bot recreated under the same name with a new
  // UID gets a different host key. A changed jump host key changes the bots' keys too.
  std::string seed = jump_key + "/" + b.meta().uid();
  return hostKeyBlob(sha256(seed));
}

// Falls back to the default port when the parameter is absent or unusable, so a bad value never
// surfaces as an error here.
int portOf(const v1::Addon& a) {
  auto it = a.parameters().find("port");
  if (it == a.parameters().end()) return SshJumpHostModel::kDefaultPort;
  int port = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  // from_chars stops at the first character that is not a digit, so "22x" would read as 22 without
  // the check on the end. "70000" parses but is out of range.
  if (ec != std::errc{} || end != s.data() + s.size() || port < 1 || port > 65535) return SshJumpHostModel::kDefaultPort;
  return port;
}

std::string hostnameOf(const v1::Addon& a) { return a.meta().name() + ".ssh.kelvo.local"; }

// Where the jump host sends a connection for a bot: its pod's service in
// the cluster.
std::string targetOf(const v1::Bot& b) { return b.meta().name() + "." + b.meta().namespace_() + ".svc.cluster.local"; }

// The known_hosts pattern of a host: ssh writes "[host]:port" for any port but 22.
std::string knownHostsName(const std::string& host, int port) {
  return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

std::string appendKnownHost(const std::string& name, const std::string& key_line) {
  // The single quotes keep the shell from treating the brackets of "[host]:port" as a file
  // pattern.
  return fmt::format("echo '{} {}' >> ~/.ssh/known_hosts", name, key_line);
}

}  // namespace

bool assignedTo(const v1::Bot& b, const std::string& addon) {
  return std::any_of(b.addons().begin(), b.addons().end(), [&](const auto& x) { return x.name() == addon; });
}

// Each new model starts with a fresh host key; loadJson() replaces it when the saved state holds
// one.
SshJumpHostModel::SshJumpHostModel() : host_key_(newHostKey()) {}

std::string SshJumpHostModel::hostKey() const {
  return sshPublicKeyFromBlob(kHostKeyType, hostKeyBlob(host_key_)).line();
}

Result<v1::SSHKey> SshJumpHostModel::key(const std::string& id) const {
  if (id.empty()) return fail(invalid("key ID is required"));
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const v1::SSHKey& k) { return k.id() == id; });
  if (it == keys_.end()) return fail(keyNotFound(id));
  return *it;
}

// Like key(), but returns a pointer into keys_ for changing the entry in place. Adding or removing
// a key can invalidate it.
Result<v1::SSHKey*> SshJumpHostModel::find(const std::string& id) {
  if (id.empty()) return fail(invalid("key ID is required"));
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const v1::SSHKey& k) { return k.id() == id; });
  if (it == keys_.end()) return fail(keyNotFound(id));
  return &*it;
}

// The key as stored: the caller's name and the parsed public key, with
// nothing taken from the caller that the service fills in.
Result<v1::SSHKey> SshJumpHostModel::filled(const v1::SSHKey& in, const std::string& except_id) const {
  if (in.name().empty()) return fail(invalid("key name is required"));
  TRY(SshPublicKey pk, parseSshPublicKey(in.public_key()));
  // except_id leaves out the key being replaced. Without it, renaming a key while keeping its
  // public key would collide with its own fingerprint.
  for (const auto& k : keys_) {
    if (k.id() != except_id && k.fingerprint() == pk.fingerprint)
      return fail(Error::connect(Code::AlreadyExists, "the key " + pk.fingerprint + " is already present as " +
                                                          goQuote(k.name()) + " (" + k.id() + ")"));
  }
  // The id and version stay unset here; createKey(), updateKey() and loadJson() each set them
  // afterwards.
  v1::SSHKey out;
  out.set_name(in.name());
  out.set_key_type(pk.type);
  out.set_fingerprint(pk.fingerprint);
  out.set_comment(pk.comment);
  out.set_public_key(pk.line());
  return out;
}

Result<v1::SSHKey> SshJumpHostModel::createKey(const v1::SSHKey& in) {
  // Validation comes before any change, so a refused key leaves both the list and config_version_
  // as they were.
  TRY(v1::SSHKey k, filled(in, ""));
  std::string id;
  // Draws again while a stored key has the same id. Ids of deleted keys are not remembered.
  do {
    id = "key-" + randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", 10);
  } while (std::any_of(keys_.begin(), keys_.end(), [&](const v1::SSHKey& x) { return x.id() == id; }));
  k.set_id(id);
  k.set_version(1);
  keys_.push_back(k);
  ++config_version_;
  return k;
}

Result<v1::SSHKey> SshJumpHostModel::updateKey(const v1::SSHKey& in) {
  TRY(v1::SSHKey * current, find(in.id()));
  // The version is compared before the new content is examined, so a stale caller gets the
  // conflict rather than a complaint about the key. Nothing is written until both checks pass.
  TRY_VOID(checkVersion(*current, in.version()));
  TRY(v1::SSHKey k, filled(in, in.id()));
  k.set_id(in.id());
  // Counts on from the stored version: after a replacement at version 3 the key is at 4, and a
  // second caller still naming 3 is refused.
  k.set_version(current->version() + 1);
  *current = k;
  ++config_version_;
  return k;
}

Result<void> SshJumpHostModel::deleteKey(const std::string& id, int64_t version) {
  TRY(v1::SSHKey * current, find(id));
  TRY_VOID(checkVersion(*current, version));
  // The erase shifts or destroys the entry that `current` points to, so the pointer must not be
  // used after this.
  std::erase_if(keys_, [&](const v1::SSHKey& k) { return k.id() == id; });
  ++config_version_;
  return {};
}

// Describes the bot without checking that it is assigned to the addon; connectionGuide() makes
// that check.
v1::SSHReachableBot SshJumpHostModel::reachableBot(const v1::Addon&, const v1::Bot& b) const {
  v1::SSHReachableBot r;
  // The bot's name serves as its id here, not its UID.
  r.set_bot_id(b.meta().name());
  r.set_display_name(b.meta().display_name());
  r.set_phase(b.phase());
  r.set_target(targetOf(b));
  return r;
}

Result<v1::GetSSHConnectionGuideResponse> SshJumpHostModel::connectionGuide(const v1::Addon& a,
                                                                          const v1::Bot& b) const {
  const std::string& addon = a.meta().name();
  if (!assignedTo(b, addon))
    return fail(Error::connect(Code::FailedPrecondition, "bot " + goQuote(b.meta().name()) +
                                                             " is not assigned to SSH jump host " + goQuote(addon) +
                                                             "; assign it first"));
  v1::GetSSHConnectionGuideResponse g;
  g.set_hostname(hostnameOf(a));
  g.set_username(kJumpUser);
  g.set_port(portOf(a));
  g.set_target(targetOf(b));
  // With -J, ssh logs in to the jump host first and has it open the connection to the target. The
  // target's cluster name therefore needs to resolve only from the jump host, not on the user's
  // machine.
  g.set_command(fmt::format("ssh -J {}@{}:{} {}@{}", kJumpUser, g.hostname(), g.port(), kTargetUser, g.target()));
  SshPublicKey jump = sshPublicKeyFromBlob(kHostKeyType, hostKeyBlob(host_key_));
  g.add_host_key_fingerprints(jump.fingerprint);
  g.set_known_hosts_command(appendKnownHost(knownHostsName(g.hostname(), g.port()), jump.line()));
  SshPublicKey target = sshPublicKeyFromBlob(kHostKeyType, targetHostKeyBlob(host_key_, b));
  // The command names no port for the target, so ssh uses 22 and looks the host up by its bare
  // name, without brackets.
  g.set_target_known_hosts_command(appendKnownHost(g.target(), target.line()));
  // The jump host is checked first, so its status wins when neither side is up. Either way the
  // guide is returned in full, not as an error.
  if (a.ssh_status().phase() != "Ready") {
    g.set_status("JumpHostNotReady");
  } else if (b.phase() != "Running") {
    g.set_status("BotNotRunning");
  } else {
    g.set_status("Ready");
  }
  return g;
}

json SshJumpHostModel::toJson() const {
  json keys = json::array();
  // The rest of a key is read again from its public key on loading.
  for (const auto& k : keys_)
    keys.push_back({{"id", k.id()}, {"version", k.version()}, {"name", k.name()}, {"public_key", k.public_key()}});
  // The host key is saved as its public line, which still contains the 32 bytes loadJson() needs.
  return {{"config_version", config_version_}, {"host_key", hostKey()}, {"keys", keys}};
}

Result<void> SshJumpHostModel::loadJson(const json& j) {
  // Everything is read into a separate model that replaces this one only at the end, so a failed
  // load leaves the current state untouched. A state without a host key keeps the one this new
  // model was made with.
  SshJumpHostModel m;
  try {
    m.config_version_ = j.value("config_version", int64_t{1});
    if (std::string line = j.value("host_key", std::string()); !line.empty()) {
      auto hk = parseSshPublicKey(line);
      if (!hk || hk->type != kHostKeyType) return fail("malformed SSH jump host key");
      // Drops the type name and length fields in front, leaving the raw key that host_key_ holds.
      m.host_key_ = hk->blob.substr(hk->blob.size() - 32);
    }
    for (const auto& kj : j.value("keys", json::array())) {
      v1::SSHKey in;
      in.set_name(kj.at("name").get<std::string>());
      in.set_public_key(kj.at("public_key").get<std::string>());
      // Checks against the keys loaded so far, so a state listing the same public key twice is
      // refused. The error is wrapped with the id of the offending key.
      auto k = m.filled(in, "");
      if (!k) return fail(Error::wrap("SSH key " + goQuote(kj.at("id").get<std::string>()), k.error()));
      k->set_id(kj.at("id").get<std::string>());
      k->set_version(kj.at("version").get<int64_t>());
      m.keys_.push_back(std::move(*k));
    }
  } catch (const json::exception& e) {
    return fail(std::string("malformed SSH jump host state: ") + e.what());
  }
  *this = std::move(m);
  return {};
}

}  // namespace kelvo::sim
