// Answers to a Connect unary call as the client reads them, then prints them
// as a command would. The first byte picks the status (a 200 or an error
// status) and the content type, the second the message type among those of
// the service schema; the rest is the body: a Connect error JSON or a
// binary message, printed as JSON and as a table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "client/connect.h"
#include "fuzz_input.h"
#include "kelvo/v1/api.pb.h"
#include "kelvo/v1/mcpproxy.pb.h"
#include "output/print.h"

using namespace kelvo;
namespace pb = google::protobuf;

namespace {

std::vector<const pb::Message*> messageTypes() {
  std::vector<const pb::Message*> types;
  for (const pb::FileDescriptor* file :
       {kelvo::v1::ListBotsResponse::descriptor()->file(), kelvo::v1::MCPProxyUpstream::descriptor()->file()}) {
    for (int i = 0; i < file->message_type_count(); ++i)
      types.push_back(pb::MessageFactory::generated_factory()->GetPrototype(file->message_type(i)));
  }
  return types;
}

constexpr int kStatuses[] = {200, 200, 200, 200, 400, 401, 404, 429, 500, 503};
constexpr const char* kContentTypes[] = {"application/proto", "application/json", "text/html", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<const pb::Message*> types = messageTypes();
  if (size < 2) return 0;
  client::Response resp;
  resp.status = kStatuses[data[0] % std::size(kStatuses)];
  resp.statusText = std::to_string(resp.status);
  resp.headers = {{"Content-Type", kContentTypes[(data[0] / std::size(kStatuses)) % std::size(kContentTypes)]}};
  resp.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);

  std::unique_ptr<pb::Message> msg(types[data[1] % types.size()]->New());
  auto read = client::decodeUnaryAnswer(resp, msg.get());
  if (!read) {
    (void)read.error().text();
    return 0;
  }
  std::ostringstream out;
  (void)output::PrintProto(out, *msg, "json");
  (void)output::PrintProto(out, *msg, "table");
  return 0;
}
