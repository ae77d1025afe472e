// `kelvo addon git-proxy credential`: the upstream credentials of a Git Proxy
// and their write-only secrets.

#include "cmd/addon/git_proxy/git_proxy.h"

#include <utility>

#include "cmd/addon/help_items.h"
#include "cmd/command_row.h"
#include "cmd/secret_input.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// Secrets are read once the runtime exists, so a configuration or context
// error is reported before any secret input is looked at.
template <typename Req>
RowHook secretWithDefault(std::string_view defaultAction) {
  // The lambda captures a string_view by value, which copies the pointer and length but not the
  // characters. The hook runs long after this function has returned, so the argument must refer to
  // storage that outlives the command tree. The string literals "replace" and "preserve" passed
  // below do; a temporary std::string would not.
  return [defaultAction](RowCall& call) -> Result<void> {
    // The result goes straight into the request's secret field, and an error from secret() is
    // returned from the hook instead. The invocation's input stream is passed along because a file
    // flag may be "-", as in "--token-file -", which reads the secret from standard input.
    TRY(*call.req<Req>().mutable_secret(), gitProxyCredentialFlags::from(call.flags).secret(defaultAction, call.inv.in));
    return {};
  };
}

// Both vectors are taken by value, so callers that pass temporaries hand over their storage
// without a copy. T is deduced from the first argument alone: a braced list such as
// {expectedVersion(...)} takes no part in deduction, which is what lets callers write the second
// argument that way. The order is a's elements, then b's, so --version lands after the credential
// flags.
template <typename T>
std::vector<T> concat(std::vector<T> a, std::vector<T> b) {
  // b is this function's own copy, so its elements can be moved from without the caller noticing.
  for (T& x : b) a.push_back(std::move(x));
  // A returned parameter is moved out implicitly, so the joined vector is not copied.
  return a;
}

}  // namespace

std::vector<FlagRow> addGitProxyCredentialFlags(bool withMetadata) {
  // Stays empty when the metadata is left out, so the secret flags then come first.
  std::vector<FlagRow> flags;
  // "rotate" passes false and so has no metadata flags at all: a --host given there is an unknown
  // flag rather than a value that is silently dropped. That keeps rotation to the secret alone.
  if (withMetadata) {
    // Each default here is also what an update sends for an omitted flag, because the whole
    // metadata is replaced. Updating a github credential with just --host and --version, for
    // example, would send provider "generic_https", scheme "https" and an empty description.
    // Changing a default therefore changes what existing update commands write, not just what new
    // credentials start with.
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
  // These rows have no .to() binding, so their values do not reach the request by themselves: a
  // file flag holds a path, and the secret has to be read from it first by the hook in .after. The
  // names must stay in step with the code that looks them up. --secret-action has an empty default
  // because the right one depends on the command: "replace" for create and rotate, "preserve" for
  // update. Wrapping the rows in a named vector type gives the loop mutable elements; those of a
  // bare braced list would be const and could not be moved from.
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
    // The temporary vector lives until the loop ends, so moving its elements out one by one is
    // sound.
    flags.push_back(std::move(f));
  }
  // With metadata this holds fourteen rows, nine bound and five unbound; without it, just the
  // five.
  return flags;
}

// Builds the credential commands as a table. "list" and "get" need positional words alone;
// "create", "update" and "rotate" share the flag builder above and attach the secret hook;
// "revoke" takes a version but no secret. "create" has no version flag, since there is no earlier
// version to match.
cli::Command newGitProxyCredentialCmd(const CommandEnv& env) {
  cli::Command group{.use = "credential", .aliases = {"credentials"}, .short_ = "Manage upstream credentials"};
  // Field paths follow the shape of each request. "update" sends a whole credential, so its ID and
  // version go to credential.id and credential.version, beside the metadata flags; "rotate" and
  // "revoke" merely point at one, so theirs are credential_id and version at the top level. The
  // type given to secretWithDefault must be the request type of the procedure in the same row,
  // because the hook fetches the request under that type. Copying a row means changing both.
  addRows(group, env, {
      {.use = "list ADDON",
       .short_ = "List upstream Git credentials configured in the Git Proxy",
       .long_ = longHelp({
           .summary = "List the upstream Git credentials configured in a Git Proxy addon instance.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "Only metadata and whether a secret is configured are shown; secret material is never returned.",
           .requiredIdentifiers = "The addon name.",
           .versionSemantics = "Returns the addon's current config_version.",
           .expectedOutput = "The credentials (id, proxy_path_prefix, provider, host, scheme, auth_type, username, "
                             "secret_configured, version) and config_version.",
       }),
       .example = "  # List the credentials of a Git Proxy addon\n"
                  "  kelvo addon git-proxy credential list my-git-proxy",
       .procedure = procedure<&v1::KelvoServiceClient::ListGitProxyCredentials>(),
       .positional = {"addon_name"}},
      {.use = "get ADDON CREDENTIAL_ID",
       .short_ = "Get metadata for a specific upstream Git credential",
       .long_ = longHelp({
           .summary = "Get the metadata of one upstream Git credential.",
           .changes = "None; this is a read-only operation.",
           .secretVisibility = "Metadata only; secret material is never returned.",
           .requiredIdentifiers = "The addon name and the credential ID.",
           .versionSemantics = "Returns the credential's version and the addon's config_version.",
           .expectedOutput = "The credential's metadata and config_version.",
       }),
       .example = "  # Inspect one credential\n"
                  "  kelvo addon git-proxy credential get my-git-proxy cred-123",
       .procedure = procedure<&v1::KelvoServiceClient::GetGitProxyCredential>(),
       .positional = {"addon_name", "credential_id"}},
      {.use = "create ADDON",
       .short_ = "Create a new upstream Git credential",
       .long_ = longHelp({
           .summary = "Create a new upstream Git credential in a Git Proxy addon instance.",
           .changes = "Creates the credential and stores any secret given.",
           .secretVisibility = "Secrets are write-only: read from mode-0600 files or standard input, never shown.",
           .requiredIdentifiers = "The addon name; the credential ID is generated. --proxy-path-prefix is normally "
                                  "given.",
           .versionSemantics = "The new credential has version 1 and the addon's config_version goes up.",
           .expectedOutput = "The created credential's metadata and the mutation metadata.",
       }),
       .example = "  # Create a generic HTTPS credential whose token comes from a file\n"
                  "  kelvo addon git-proxy credential create my-git-proxy \\\n"
                  "    --proxy-path-prefix github \\\n"
                  "    --host github.com \\\n"
                  "    --auth-type username_token \\\n"
                  "    --username x-access-token \\\n"
                  "    --token-file ./github-token",
       .procedure = procedure<&v1::KelvoServiceClient::CreateGitProxyCredential>(),
       .positional = {"addon_name"},
       .flags = addGitProxyCredentialFlags(true),
       .after = secretWithDefault<v1::CreateGitProxyCredentialRequest>("replace")},
      {.use = "update ADDON CREDENTIAL_ID",
       .short_ = "Update metadata and optionally update secrets for an upstream Git credential",
       .long_ = longHelp({
           .summary = "Update the metadata of an upstream Git credential and, as --secret-action says, its secret.",
           .changes = "Replaces the whole metadata with the flags given (omitted flags send their defaults) and "
                      "preserves, replaces or clears the secret.",
           .secretVisibility = "Secrets are write-only: read from mode-0600 files or standard input, never shown.",
           .requiredIdentifiers = "The addon name, the credential ID and --version.",
           .versionSemantics = "--version must match the credential's current version exactly (optimistic "
                               "concurrency) or the update is refused; on success the credential's version and the "
                               "addon's config_version go up.",
           .expectedOutput = "The updated credential's metadata and the mutation metadata.",
       }),
       .example = "  # Change description, prefix and host while preserving the secret\n"
                  "  kelvo addon git-proxy credential update my-git-proxy cred-123 \\\n"
                  "    --description \"GitHub org mirror\" \\\n"
                  "    --proxy-path-prefix github-org \\\n"
                  "    --host github.com \\\n"
                  "    --secret-action preserve \\\n"
                  "    --version 3",
       .procedure = procedure<&v1::KelvoServiceClient::UpdateGitProxyCredential>(),
       .positional = {"addon_name", "credential.id"},
       .flags = concat(addGitProxyCredentialFlags(true), {expectedVersion("credential", "credential.version")}),
       .after = secretWithDefault<v1::UpdateGitProxyCredentialRequest>("preserve")},
      {.use = "rotate ADDON CREDENTIAL_ID",
       .short_ = "Rotate secrets for an upstream Git credential",
       .long_ = longHelp({
           .summary = "Rotate the secret material of an upstream Git credential.",
           .changes = "Replaces the stored password, token, private key or personal access token; the other "
                      "metadata stays as it is.",
           .secretVisibility = "The new secret is read from a mode-0600 file or standard input and never shown.",
           .requiredIdentifiers = "The addon name, the credential ID and --version.",
           .versionSemantics = "--version must match exactly; the credential's version and the addon's "
                               "config_version go up.",
           .expectedOutput = "The credential's metadata with secret_configured true and the mutation metadata.",
       }),
       .example = "  # Rotate a token piped through standard input\n"
                  "  printf '%s' \"$NEW_TOKEN\" | kelvo addon git-proxy credential rotate my-git-proxy cred-123 \\\n"
                  "    --token-file - \\\n"
                  "    --version 4",
       .procedure = procedure<&v1::KelvoServiceClient::RotateGitProxyCredential>(),
       .positional = {"addon_name", "credential_id"},
       .flags = concat(addGitProxyCredentialFlags(false), {expectedVersion("credential", "version")}),
       .after = secretWithDefault<v1::RotateGitProxyCredentialRequest>("replace")},
      {.use = "revoke ADDON CREDENTIAL_ID",
       .short_ = "Revoke and remove an upstream Git credential",
       .long_ = longHelp({
           .summary = "Revoke an upstream Git credential and remove it from the Git Proxy.",
           .changes = "Deletes the credential and clears its secret material.",
           .secretVisibility = "No secret is read or shown; the response shows revoked true and secret_configured "
                               "false.",
           .requiredIdentifiers = "The addon name, the credential ID and --version.",
           .versionSemantics = "--version must match exactly; the versions go up.",
           .expectedOutput = "The revoked credential's metadata and the mutation metadata.",
       }),
       .example = "  # Revoke a credential at its expected version\n"
                  "  kelvo addon git-proxy credential revoke my-git-proxy cred-123 --version 5",
       .procedure = procedure<&v1::KelvoServiceClient::RevokeGitProxyCredential>(),
       .positional = {"addon_name", "credential_id"},
       .flags = {expectedVersion("credential", "version")}}});
  // The group owns its rows' commands from here on; the temporary flag vectors built for the table
  // are no longer needed.
  return group;
}

}  // namespace kelvo::cmd
