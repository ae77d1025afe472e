#include "sim/server/redact.h"

#include <set>
#include <string>

namespace kelvo::sim {
namespace {

namespace pb = google::protobuf;

// Fields by full name; a new write-only field of the schema belongs here.
const std::set<std::string, std::less<>> kSecretFields = {
    "kelvo.v1.GitProxyCredentialSecret.password",
    "kelvo.v1.GitProxyCredentialSecret.token",
    "kelvo.v1.GitProxyCredentialSecret.github_private_key",
    "kelvo.v1.GitProxyCredentialSecret.azure_devops_pat",
    "kelvo.v1.PutMCPProxySecretRequest.value",
    // An upstream's header and environment values may be credentials
    // themselves rather than references to stored secrets.
    "kelvo.v1.MCPProxyUpstreamInput.HeadersEntry.value",
    "kelvo.v1.MCPProxyUpstreamInput.EnvironmentEntry.value",
};

constexpr const char* kMask = "<redacted>";

// A private key pasted where a public key belongs is refused, but the request
// that carried it would still reach the journal; no field may show one.
bool looksSecret(const pb::FieldDescriptor* f, const std::string& value) {
  return kSecretFields.contains(f->full_name()) || value.find("PRIVATE KEY") != std::string::npos;
}

}  // namespace

void redactSecrets(pb::Message& m) {
  const pb::Reflection* r = m.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const pb::FieldDescriptor* f : fields) {
    if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(m, f); ++i) redactSecrets(*r->MutableRepeatedMessage(&m, f, i));
      } else {
        redactSecrets(*r->MutableMessage(&m, f));
      }
    } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(m, f); ++i) {
          if (looksSecret(f, r->GetRepeatedString(m, f, i))) r->SetRepeatedString(&m, f, i, kMask);
        }
      } else if (looksSecret(f, r->GetString(m, f))) {
        r->SetString(&m, f, kMask);
      }
    }
  }
}

}  // namespace kelvo::sim
