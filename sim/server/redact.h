#pragma once
// Secret material that callers send (the write-only secrets of a Git proxy
// credential, an MCP proxy's secrets and upstream header and environment
// values) must not reach the journal or a log: the journal records a copy
// of each request with those fields masked.

#include <google/protobuf/message.h>

namespace kelvo::sim {

// Replaces the text of every secret field set in `m`, at any depth, with
// "<redacted>".
void redactSecrets(google::protobuf::Message& m);

}  // namespace kelvo::sim
