#pragma once
// Unary calls of the Connect protocol with the binary Protocol Buffers
// encoding, generic over the message types so that the typed service clients
// are thin wrappers. Every failure comes back as an Error carrying a Connect
// code (error.code()) and reading "<code>: <message>".

#include <functional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "client/connect_error.h"
#include "client/http.h"
#include "core/context.h"
#include "core/error.h"

namespace kelvo::client {

// Adds the caller's headers to one call (Authorization, Idempotency-Key,
// X-Request-ID) just before it is sent, or fails it. The call has not been
// sent when it fails: the failure reads `unavailable: Post "<url>": <text>`,
// except that a context error (canceled, deadline_exceeded) keeps its code.
using HeaderProvider = std::function<Result<void>(const Context& ctx, Headers& headers)>;

// Calls `method` of `service` ("kelvo.v1.KelvoService") by POST to
// baseURL (trailing "/" removed) + "/" + service + "/" + method, sending
// `request` and, on a 200 answer, decoding the body into `response` (which
// may be null when the answer is not needed). The request context's time left
// goes to the server as Connect-Timeout-Ms.
//
// Errors: a non-200 answer as connectErrorFromResponse reads it; a 200 whose
// content type is not application/proto or whose body does not decode,
// internal (unknown when the content type is not even "application/...");
// a transport failure, unavailable with `Post "<url>": <cause>`; the context
// ending, canceled or deadline_exceeded with `Post "<url>": context canceled`
// or `... context deadline exceeded`; the HTTP client's own limit running out,
// deadline_exceeded.
Result<void> unaryCall(HttpClient& http, const Context& ctx, const std::string& baseURL, std::string_view service,
                       std::string_view method, const google::protobuf::Message& request,
                       google::protobuf::Message* response, const HeaderProvider& headers = {});

// The same call for a procedure whose answer is a list of records
// (output::listField of `responseType`): the body is checked with
// checkListBounded, which refuses what unaryCall's decoding refuses with the
// same errors, and kept in `body` undecoded, to be printed one record at a
// time.
Result<void> unaryCallKeepingList(HttpClient& http, const Context& ctx, const std::string& baseURL,
                                  std::string_view service, std::string_view method,
                                  const google::protobuf::Message& request,
                                  const google::protobuf::Descriptor* responseType, std::string& body,
                                  const HeaderProvider& headers = {});

// The answer of a unary call once it has arrived, read with the rules and
// errors above: a non-200 status, a wrong content type or a body that does
// not decode into `response` (null: the body is not read).
Result<void> decodeUnaryAnswer(const Response& resp, google::protobuf::Message* response);
// The same for a list answer kept as its body (see unaryCallKeepingList).
Result<void> keepListAnswer(Response& resp, const google::protobuf::Descriptor* responseType, std::string& body);

}  // namespace kelvo::client
