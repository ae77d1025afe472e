/*
 * Declares the flags of a Git Proxy credential command and turns the secret ones into the message
 * to send. addGitProxyCredentialFlags declares the flags, from() copies the parsed values out by
 * name, and secret() settles the action and then reads the inputs. The flag names in the
 * declaration and in from() must therefore stay the same.
 */
#include "cmd/git_proxy_secret.h"

#include "cmd/secret_input.h"
#include "core/quote.h"

namespace kelvo::cmd {

namespace v1 = kelvo::v1;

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
  // The fallback comes before parsing because the parser refuses an empty word; a flag given as ""
  // thus also means `defaultAction`. A bad action ends here, before standard input is touched.
  TRY(v1::GitProxySecretAction action, gitProxySecretAction(secretAction.empty() ? defaultAction : secretAction));
  // One row per input: where to read, what to call it in messages, and the accessor of the message
  // field to fill. `path` refers to this object's own string, so rows are valid only during the
  // call.
  struct input {
    const std::string& path;
    const char* label;
    std::string* (v1::GitProxyCredentialSecret::*field)();
  };
  const input inputs[] = {
      {passwordFile, "password", &v1::GitProxyCredentialSecret::mutable_password},
      {tokenFile, "token", &v1::GitProxyCredentialSecret::mutable_token},
      {privateKeyFile, "GitHub private key", &v1::GitProxyCredentialSecret::mutable_github_private_key},
      {azurePATFile, "Azure DevOps PAT", &v1::GitProxyCredentialSecret::mutable_azure_devops_pat},
  };
  // Each comparison adds 0 or 1: a password and a token both given as "-" make 2. Standard input
  // can be consumed only once, so two readers could not both get their secret.
  int fromStdin = 0;
  for (const input& i : inputs) fromStdin += i.path == "-";
  if (fromStdin > 1) return fail("only one secret input may read from stdin");

  v1::GitProxyCredentialSecret secret;
  secret.set_action(action);
  // Rows with an empty path go through the reader too, so the case of an input that was not named
  // is left to it. The first failing read returns its error and drops the message.
  for (const input& i : inputs) {
    TRY(std::string value, readProtectedSecret(i.path, i.label, in));
    *(secret.*i.field)() = std::move(value);
  }
  return secret;
}

// Gives nine metadata flags and five secret ones, or the five alone. The secret flags have no
// `.to` binding, since from() picks them up by name.
std::vector<FlagRow> addGitProxyCredentialFlags(bool withMetadata) {
  std::vector<FlagRow> flags;
  if (withMetadata) {
    flags = {
        flagString("description", "", "credential description").to("credential.description"),
        flagString("proxy-path-prefix", "", "unique proxy URL path prefix").to("credential.proxy_path_prefix"),
        flagString("provider", "generic_https", "provider: generic_https, github, or azuredevops")
            .to("credential.provider")
            .completes(valuesOf({"generic_https", "github", "azuredevops"})),
        flagString("host", "", "upstream Git host").to("credential.host"),
        flagString("scheme", "https", "upstream URL scheme").to("credential.scheme"),
        flagString("auth-type", "", "generic HTTPS auth: none, username_token, or username_password")
            .to("credential.auth_type"),
        flagString("username", "", "generic HTTPS username").to("credential.username"),
        flagInt64("github-app-id", 0, "GitHub App ID").to("credential.github_app_id"),
        flagInt64("github-installation-id", 0, "GitHub installation ID").to("credential.github_installation_id"),
    };
  }
  // The temporary vector lives until the loop ends, and its elements are not const, so they can be
  // moved out.
  for (FlagRow& f : std::vector<FlagRow>{
           flagString("secret-action", "", "secret action: preserve, replace, or clear")
               .completes(valuesOf({"preserve", "replace", "clear"})),
           flagString("password-file", "",
                      "read the write-only generic HTTPS password from a mode-0600 file, or - for stdin"),
           flagString("token-file", "", "read the write-only generic HTTPS token from a mode-0600 file, or - for stdin"),
           flagString("github-private-key-file", "",
                      "read the write-only base64url GitHub private key from a mode-0600 file, or - for stdin"),
           flagString("azure-devops-pat-file", "",
                      "read the write-only Azure DevOps PAT from a mode-0600 file, or - for stdin"),
       }) {
    flags.push_back(std::move(f));
  }
  return flags;
}

}  // namespace kelvo::cmd
