/*
 * Builds one POST per call, sends it and judges the answer in a fixed order: status, content type,
 * then body. The two call functions share the sending half and part only at the end, where one
 * decodes the body into a message and the other checks it and hands it over raw. The first failure
 * ends the call, so the caller's output is not touched before status and content type have passed.
 */
#include "client/connect.h"

#include <chrono>

#include <fmt/format.h>

#include "client/bounded_decode.h"
#include "client/url.h"
#include "core/quote.h"

namespace kelvo::client {
namespace {

constexpr std::string_view kContentType = "application/proto";
constexpr long long kMaxTimeoutMs = 9'999'999'999;  // the header allows at most 10 digits

// An error without a code compares unequal to both and gives false.
bool isContextCode(std::optional<Code> c) { return c == Code::Canceled || c == Code::DeadlineExceeded; }

// A failure before or while sending, as a Connect client reports it.
Error transportError(const std::string& url, const Error& e) {
  // Tested first, so a context error keeps its own code. Only this branch adds the method and URL;
  // the two below pass the text on as it came.
  if (isContextCode(e.code())) {
    return Error::connect(*e.code(), urlError("POST", url, e.text()).text());
  }
  if (e.is(ErrorKind::Timeout)) return Error::connect(Code::DeadlineExceeded, e.text());
  return Error::connect(Code::Unavailable, e.text());
}

std::string procedureURL(std::string_view baseURL, std::string_view service, std::string_view method) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  return fmt::format("{}/{}/{}", baseURL, service, method);
}

}  // namespace

namespace {

// Sends one call and gives its answer, whatever the status.
Result<Response> sendCall(HttpClient& http, const Context& ctx, const std::string& baseURL, std::string_view service,
                          std::string_view method, const google::protobuf::Message& request,
                          const HeaderProvider& headers) {
  Request req;
  req.method = "POST";
  req.url = procedureURL(baseURL, service, method);
  if (!request.SerializeToString(&req.body))
    return fail(Error::connect(Code::Internal, fmt::format("marshal message: cannot encode {}", request.GetTypeName())));
  req.headers = {{"Content-Type", std::string(kContentType)}, {"Connect-Protocol-Version", "1"}};

  // The provider sees the two headers set above. It runs before the time left is read, so the time
  // it spends is already taken off the value sent to the server.
  if (headers) {
    if (auto added = headers(ctx, req.headers); !added) {
      if (isContextCode(added.error().code())) return fail(transportError(req.url, added.error()));
      return fail(Error::connect(Code::Unavailable, urlError("POST", req.url, added.error().text()).text()));
    }
  }

  if (auto left = ctx.remaining()) {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left).count();
    // The cast cuts to whole milliseconds: 2.5 s is sent as "2500", while 900 µs becomes 0 and
    // goes without the header, as does a context without a limit.
    if (ms > 0 && ms <= kMaxTimeoutMs) setHeader(req.headers, "Connect-Timeout-Ms", std::to_string(ms));
  }

  auto resp = http.send(ctx, req);
  if (!resp) return fail(transportError(req.url, resp.error()));
  return std::move(*resp);
}

// The status and content type of an answer, checked before its body is read.
Result<void> checkAnswer(const Response& resp) {
  if (resp.status != 200) return fail(connectErrorFromResponse(resp));

  std::string contentType = resp.header("Content-Type").value_or("");
  // The match is exact, parameters included: "application/json" gives internal, while "text/html"
  // or a missing header, read as "", gives unknown.
  if (contentType != kContentType) {
    Code code = contentType.starts_with("application/") ? Code::Internal : Code::Unknown;
    return fail(Error::connect(
        code, fmt::format("invalid content-type: {}; expecting {}", goQuote(contentType), goQuote(kContentType))));
  }
  return {};
}

}  // namespace

Result<void> unaryCall(HttpClient& http, const Context& ctx, const std::string& baseURL, std::string_view service,
                       std::string_view method, const google::protobuf::Message& request,
                       google::protobuf::Message* response, const HeaderProvider& headers) {
  TRY(Response resp, sendCall(http, ctx, baseURL, service, method, request, headers));
  return decodeUnaryAnswer(resp, response);
}

Result<void> unaryCallKeepingList(HttpClient& http, const Context& ctx, const std::string& baseURL,
                                  std::string_view service, std::string_view method,
                                  const google::protobuf::Message& request,
                                  const google::protobuf::Descriptor* responseType, std::string& body,
                                  const HeaderProvider& headers) {
  TRY(Response resp, sendCall(http, ctx, baseURL, service, method, request, headers));
  return keepListAnswer(resp, responseType, body);
}

Result<void> decodeUnaryAnswer(const Response& resp, google::protobuf::Message* response) {
  TRY_VOID(checkAnswer(resp));
  if (response != nullptr) return decodeBounded(resp.body, *response);
  return {};
}

// `body` is assigned only after both checks, so a refused answer leaves the caller's string as it
// was. On success the bytes are moved, and `resp.body` must not be relied on afterwards.
Result<void> keepListAnswer(Response& resp, const google::protobuf::Descriptor* responseType, std::string& body) {
  TRY_VOID(checkAnswer(resp));
  TRY_VOID(checkListBounded(resp.body, responseType));
  body = std::move(resp.body);
  return {};
}

}  // namespace kelvo::client
