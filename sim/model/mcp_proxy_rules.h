#pragma once
// The rules an MCP proxy's records share: what a name may look like, how a
// header or environment value refers to a secret, and the errors its
// procedures answer with.

#include <string>
#include <vector>

#include "core/error.h"

namespace kelvo::sim::mcp {

// A name of an upstream, secret, profile or token: 1 to 63 letters, digits,
// "-", "_" or ".", starting with a letter or digit. `what` names the record
// in the message ("upstream").
Result<void> checkName(const char* what, const std::string& name);

// "${secret:NAME}", the way a value refers to a secret.
std::string secretReference(const std::string& name);
// The secrets a header or environment value refers to, in order; a value may
// mix references with plain text ("Bearer ${secret:api_token}").
// invalid_argument for a reference that is not closed or names no valid
// secret. `where` names the entry in the message ("header \"Authorization\"").
Result<std::vector<std::string>> referencedSecrets(const std::string& where, const std::string& value);

Error invalid(std::string message);
Error notFound(const char* what, const std::string& name);
Error exists(const char* what, const std::string& name);
Error precondition(std::string message);

}  // namespace kelvo::sim::mcp
