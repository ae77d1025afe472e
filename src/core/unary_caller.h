#pragma once
// The seam between the typed service clients (generated from the schema) and
// the transport that carries one unary call. It sits below every module so
// that the generated clients depend on nothing but it: the runtime supplies
// the real caller (Connect over the authenticated HTTP client); tests may
// supply fakes.

#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace kelvo {

class UnaryCaller {
 public:
  virtual ~UnaryCaller() = default;
  // Sends `req` to "/<service>/<method>" and fills `resp`, or returns the
  // call's error (with its Connect code).
  virtual Result<void> call(const Context& ctx, std::string_view service, std::string_view method,
                            const google::protobuf::Message& req, google::protobuf::Message* resp) = 0;
};

}  // namespace kelvo
