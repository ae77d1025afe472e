#pragma once
// `kelvo addon git-proxy`: the upstream credentials, repository path rules,
// access profiles, bot assignments and access checks of one Git Proxy addon
// instance.

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/command_row.h"
#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

cli::Command newGitProxyCmd(const CommandEnv& env);
cli::Command newGitProxyCredentialCmd(const CommandEnv& env);
cli::Command newGitProxyPathRuleCmd(const CommandEnv& env);
cli::Command newGitProxyProfileCmd(const CommandEnv& env);
cli::Command newGitProxyAssignmentCmd(const CommandEnv& env);
cli::Command newGitProxyAccessCmd(const CommandEnv& env);

// The credential flags, in their help order: the metadata flags (bound to
// `credential.*`) when `withMetadata`, then --secret-action and the four
// secret file flags (read by gitProxyCredentialFlags::from).
std::vector<FlagRow> addGitProxyCredentialFlags(bool withMetadata);

// The --grant values as grants, in order: each PROFILE_ID=read or
// PROFILE_ID=read-write, split at the first "=", nothing trimmed.
Result<std::vector<kelvo::v1::GitProxyPathGrant>> parseGitProxyGrants(const std::vector<std::string>& values);

}  // namespace kelvo::cmd
