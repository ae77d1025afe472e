/*
 * Gathers key material from flags, files and standard input for requests. The Git Proxy path
 * settles the action and the use of standard input first, then passes each input through the
 * protected reader, which applies the size limit, the permission check and the line-end trimming.
 * Public keys take a separate path with a smaller limit and no permission check.
 */
#include "cmd/secret_input.h"

#include <utility>

#include <fmt/format.h>

#include "config/files.h"
#include "core/quote.h"
#include "core/read_input.h"
#include "core/text.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

Error tooLarge() { return Error("more than " + std::to_string(kMaxSecretBytes) + " bytes"); }

}  // namespace

Result<std::string> readProtectedSecret(const std::string& path, const std::string& label, std::istream& in) {
  if (path.empty()) return std::string();
  std::string data;
  if (path == "-") {
    auto r = readAllInput(in, kMaxSecretBytes);
    if (!r) return fail(Error::wrap("read " + label, r.error()));
    if (r->size() > kMaxSecretBytes) return fail(Error::wrap("read " + label, tooLarge()));
    data = std::move(*r);
  } else {
    // A pipe is read too (`--token-file <(pass show x)`), so only the mode is
    // checked, on the file that is then read.
    auto closed = [&](const struct stat& st) -> Result<void> {
      // The mask keeps the group and other bits: 0600 and 0400 give 0 and pass, while 0640 leaves
      // 040 and is refused.
      if ((st.st_mode & 077) != 0)
        return fail(label + " file " + goQuote(path) + " must not be accessible by group or others (use chmod 600)");
      return {};
    };
    auto r = config::readBoundedFile(path, {.maxBytes = kMaxSecretBytes, .regularOnly = false, .check = closed});
    if (!r) {
      // The stage decides the wording. A refusal passes through unwrapped because the check above
      // already built the whole message, with label and path.
      switch (r.error().stage) {
        case config::FileReadStage::Open: return fail(Error::wrap("read " + label + " file", r.error().error));
        case config::FileReadStage::Refused: return fail(std::move(r.error().error));
        case config::FileReadStage::Read: return fail(Error::wrap("read " + label, r.error().error));
        case config::FileReadStage::TooLarge: return fail(Error::wrap("read " + label, tooLarge()));
      }
    }
    data = std::move(*r);
  }
  // The order matters for Windows line ends: "abc\r\n" loses the line feed, then the carriage
  // return. Only one of each goes, so "abc\n\n" keeps a line feed. A lone final carriage return is
  // dropped too.
  if (data.ends_with('\n')) data.pop_back();
  if (data.ends_with('\r')) data.pop_back();
  return data;
}

Result<v1::GitProxySecretAction> gitProxySecretAction(std::string_view text) {
  if (text == "preserve") return v1::GIT_PROXY_SECRET_ACTION_PRESERVE;
  if (text == "replace") return v1::GIT_PROXY_SECRET_ACTION_REPLACE;
  if (text == "clear") return v1::GIT_PROXY_SECRET_ACTION_CLEAR;
  return fail("invalid --secret-action " + goQuote(text) + ": use preserve, replace, or clear");
}

gitProxyCredentialFlags gitProxyCredentialFlags::from(const RowFlags& flags) {
  return {.secretAction = flags.str("secret-action"),
          .passwordFile = flags.str("password-file"),
          .tokenFile = flags.str("token-file"),
          .privateKeyFile = flags.str("github-private-key-file"),
          .azurePATFile = flags.str("azure-devops-pat-file")};
}

Result<v1::GitProxyCredentialSecret> gitProxyCredentialFlags::secret(std::string_view defaultAction,
                                                                     std::istream& in) const {
  // Parsed before any input is read, so a bad action fails without consuming standard input or
  // opening a file.
  TRY(v1::GitProxySecretAction action, gitProxySecretAction(secretAction.empty() ? defaultAction : secretAction));
  // One row for each input: its path, its label for messages, and the message accessor that yields
  // the field to fill. The path is a reference into this object, so the table must not outlive the
  // call.
  struct Input {
    const std::string& path;
    const char* label;
    std::string* (v1::GitProxyCredentialSecret::*field)();
  };
  const Input inputs[] = {
      {passwordFile, "password", &v1::GitProxyCredentialSecret::mutable_password},
      {tokenFile, "token", &v1::GitProxyCredentialSecret::mutable_token},
      {privateKeyFile, "GitHub private key", &v1::GitProxyCredentialSecret::mutable_github_private_key},
      {azurePATFile, "Azure DevOps PAT", &v1::GitProxyCredentialSecret::mutable_azure_devops_pat},
  };
  int fromStdin = 0;
  for (const Input& i : inputs) fromStdin += i.path == "-";
  // The first read takes standard input to its end, so a second one would find nothing left.
  if (fromStdin > 1) return fail("only one secret input may read from stdin");

  v1::GitProxyCredentialSecret secret;
  secret.set_action(action);
  // Inputs are read in table order and the first failure returns at once, discarding the partly
  // filled message. An input that was not named yields an empty string.
  for (const Input& i : inputs) {
    TRY(std::string value, readProtectedSecret(i.path, i.label, in));
    *(secret.*i.field)() = std::move(value);
  }
  return secret;
}

Result<std::string> readSSHPublicKey(const std::string& publicKey, const std::string& publicKeyFile) {
  std::string key = trimSpace(publicKey);
  std::string file = trimSpace(publicKeyFile);
  // The two sides are equal when both texts are given or neither is, so one test covers both
  // mistakes. Text of only white space counts as not given.
  if (key.empty() == file.empty()) return fail("exactly one of --public-key or --public-key-file is required");
  if (!key.empty()) return key;
  auto text = config::readBoundedFile(file, {.maxBytes = kMaxPublicKeyBytes, .regularOnly = false});
  if (!text) {
    // Only the size limit needs its own text, which names the file and 65536 bytes; for other
    // stages the reader's error is kept as the cause.
    Error cause = text.error().stage == config::FileReadStage::TooLarge
                      ? Error(fmt::format("{} holds more than {} bytes", file, kMaxPublicKeyBytes))
                      : std::move(text.error().error);
    return fail(Error::wrap("read public key file", std::move(cause)));
  }
  return trimSpace(*text);
}

}  // namespace kelvo::cmd
