/*
 * Serves unary Connect calls: routes are built from the protobuf descriptors at construction,
 * handlers are attached to them, and serve takes a request from path lookup to encoded answer. A
 * request passes the protocol checks, decoding, a planned fault and authentication before its
 * handler runs, and a failure at any of these steps answers at once. One journal entry is filled
 * along the way and handed over when the outcome is known, or when a wait begins if the hooks
 * support that. An answer that is not ready becomes a function in the response, which polls the
 * handler and finishes the journal entry itself. Handlers have to be attached before their calls
 * arrive, or those calls answer unimplemented.
 */
#include "sim/server/connect.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "core/quote.h"
#include "sim/server/compression.h"
#include "sim/server/redact.h"

namespace kelvo::sim {
namespace {

namespace pb = google::protobuf;
using nlohmann::json;

enum class Codec { Proto, Json };

// Parameters are dropped and case is ignored, so "Application/JSON; charset=utf-8" selects Json.
// An empty or other type gives nullopt, which serve turns into status 415.
std::optional<Codec> codecFor(std::string_view content_type) {
  std::string t(content_type.substr(0, content_type.find(';')));
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "application/proto") return Codec::Proto;
  if (t == "application/json") return Codec::Json;
  return std::nullopt;
}

// Connect-Timeout-Ms: at most 10 digits, nothing else.
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view v, bool& bad) {
  bad = false;
  if (v.empty()) return std::nullopt;
  // Ten digits reach at most 9999999999, which fits long long, so the stoll below cannot throw.
  // "0" is valid and means a deadline that has already passed, unlike an empty header, which means
  // none.
  if (v.size() > 10 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    bad = true;
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::stoll(std::string(v)));
}

std::string toJson(const pb::Message& m, bool proto_names) {
  std::string out;
  pb::util::JsonPrintOptions opts;
  // True keeps the field names of the schema, as the journal uses them; false gives the
  // lowerCamelCase names of protobuf JSON, as clients receive them.
  opts.preserve_proto_field_names = proto_names;
  if (!pb::util::MessageToJsonString(m, &out, opts).ok()) return "{}";
  return out;
}

// The journal's record of an answer: its status, and the code and message
// of an error.
json outcomeOf(const HttpResponse& r) {
  json out = {{"status", r.status}};
  if (r.status != 200 && !r.body.empty()) {
    // Parsing without exceptions gives a discarded value for a body that is not JSON, such as a
    // raw fault's, and then just the status is recorded. A compressed body would lose its code and
    // message here in the same way.
    auto parsed = json::parse(r.body, nullptr, false);
    if (parsed.is_object() && parsed.contains("code")) {
      out["code"] = parsed["code"];
      if (parsed.contains("message")) out["message"] = parsed["message"];
    }
  }
  return out;
}

HttpResponse deadlinePassed() {
  return connectError(Code::DeadlineExceeded, "the request deadline passed before the answer");
}

// A handler's answer in the request's encoding.
HttpResponse encodeAnswer(const Result<std::unique_ptr<pb::Message>>& out, Codec codec) {
  // Errors are JSON even when the request was binary, so the codec matters for successful answers
  // alone.
  if (!out) return connectError(out.error());
  HttpResponse r;
  r.status = 200;
  if (codec == Codec::Proto) {
    (*out)->SerializeToString(&r.body);
    r.set("Content-Type", "application/proto");
  } else {
    r.body = toJson(**out, false);
    r.set("Content-Type", "application/json");
  }
  return r;
}

// The answer of a call whose handler waits: journaled as waiting now, and
// asked for again (HttpResponse::later) until the handler's poll answers or
// the request's deadline, measured from `started`, passes.
HttpResponse awaitAnswer(const ConnectHooks& hooks, Poll<std::unique_ptr<pb::Message>> waiting, Codec codec, bool gzip,
                         std::optional<std::chrono::milliseconds> timeout,
                         std::chrono::steady_clock::time_point started, json entry) {
  entry["waiting"] = true;
  std::function<void(const json&)> complete;
  if (hooks.record_waiting) {
    complete = hooks.record_waiting(entry);
  } else {
    // The fallback holds its own copy of the entry and merges the outcome into it when the wait
    // ends. It moves that copy out, so it can deliver the entry just once.
    complete = [record = hooks.record, entry](const json& outcome) mutable {
      for (const auto& [k, v] : outcome.items()) entry[k] = v;
      if (record) record(std::move(entry));
    };
  }
  HttpResponse r;
  // Everything is captured by value because this function runs after serve has returned, when the
  // request and the hooks reference may no longer be usable.
  r.later = [waiting = std::move(waiting), codec, gzip, timeout, started,
             complete = std::move(complete)]() -> std::optional<HttpResponse> {
    std::optional<HttpResponse> answer;
    // The deadline is tested before the poll, so an answer that becomes ready at or after the
    // deadline is not asked for.
    if (timeout && std::chrono::steady_clock::now() - started >= *timeout) {
      answer = deadlinePassed();
    } else if (auto out = waiting()) {
      answer = encodeAnswer(*out, codec);
    } else {
      return std::nullopt;
    }
    json outcome = outcomeOf(*answer);
    // Overwrites the true set when the wait began, so a finished entry no longer shows as waiting.
    outcome["waiting"] = false;
    complete(outcome);
    compressAnswer(gzip, *answer);
    return answer;
  };
  return r;
}

}  // namespace

// Several codes share a status: InvalidArgument, FailedPrecondition and OutOfRange all give 400,
// so a client has to read the code in the body to tell them apart. The return after the switch
// covers a value outside the listed codes.
int connectHttpStatus(Code code) {
  switch (code) {
    case Code::Canceled: return 499;
    case Code::Unknown: return 500;
    case Code::InvalidArgument: return 400;
    case Code::DeadlineExceeded: return 504;
    case Code::NotFound: return 404;
    case Code::AlreadyExists: return 409;
    case Code::PermissionDenied: return 403;
    case Code::ResourceExhausted: return 429;
    case Code::FailedPrecondition: return 400;
    case Code::Aborted: return 409;
    case Code::OutOfRange: return 400;
    case Code::Unimplemented: return 501;
    case Code::Internal: return 500;
    case Code::Unavailable: return 503;
    case Code::DataLoss: return 500;
    case Code::Unauthenticated: return 401;
  }
  return 500;
}

HttpResponse connectError(Code code, std::string_view message) {
  json body = {{"code", codeName(code)}};
  if (!message.empty()) body["message"] = std::string(message);
  return HttpResponse::json(connectHttpStatus(code), body.dump());
}

HttpResponse connectError(const Error& e) {
  // An error with a code but no Connect message passes an empty string, which leaves "message" out
  // of the body.
  if (auto code = e.code()) return connectError(*code, e.connectMessage().value_or(""));
  return connectError(Code::Internal, e.text());
}

// The order of the tests ranks a fault with several members set, and must agree with faultAnswer
// so that the journal names the fault that was really applied: drop before raw before error.
const char* faultKind(const Fault& f) {
  return f.drop ? "drop" : f.raw ? "raw" : f.code ? "error" : f.silent ? "silent" : "delay";
}

std::optional<HttpResponse> faultAnswer(const Fault& f) {
  if (f.drop) {
    HttpResponse r;
    r.drop = true;
    return r;
  }
  if (f.raw) return *f.raw;
  if (f.code) return connectError(*f.code, f.message);
  return std::nullopt;
}

ConnectServer::ConnectServer(const std::vector<std::string>& services, ConnectHooks hooks) : hooks_(std::move(hooks)) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const auto& name : services) {
    const pb::ServiceDescriptor* svc = pool->FindServiceByName(name);
    if (!svc) throw std::logic_error("service " + name + " is not in the schema");
    for (int i = 0; i < svc->method_count(); ++i) {
      const pb::MethodDescriptor* m = svc->method(i);
      std::string path = "/" + svc->full_name() + "/" + m->name();
      // The empty handler is what serve tests to answer unimplemented for a method that is in the
      // schema but not attached.
      routes_[path] = Route{m, nullptr};
      // The map sorts its paths, so schema order is kept separately for procedures().
      order_.push_back(path);
    }
  }
}

// The last dot separates service from method: "kelvo.v1.KelvoService.ListBots" becomes
// "/kelvo.v1.KelvoService/ListBots". Attaching the same method again replaces its handler.
void ConnectServer::attach(std::string_view method, const pb::Descriptor* in, const pb::Descriptor* out, Handler h) {
  size_t dot = method.rfind('.');
  if (dot == std::string_view::npos) throw std::logic_error("bad method name " + std::string(method));
  std::string path = "/" + std::string(method.substr(0, dot)) + "/" + std::string(method.substr(dot + 1));
  auto it = routes_.find(path);
  if (it == routes_.end()) throw std::logic_error("method " + std::string(method) + " is not in the schema");
  // Comparing descriptor pointers is enough because a generated type has a single descriptor in
  // the generated pool. The static_cast to the request type in handle() relies on this check.
  if (it->second.method->input_type() != in || it->second.method->output_type() != out)
    throw std::logic_error("handler types do not match method " + std::string(method));
  it->second.handler = std::move(h);
}

// Judges the form alone and does not look at the routes. "/a.B/C" passes;
// "/downloads/version.json" fails because its first part has no dot, and a further slash fails
// because it is not an identifier character.
bool ConnectServer::looksLikeProcedure(std::string_view path) {
  if (path.size() < 4 || path[0] != '/') return false;
  size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos || slash + 1 >= path.size()) return false;
  std::string_view service = path.substr(1, slash - 1);
  std::string_view method = path.substr(slash + 1);
  auto ident = [](std::string_view s, bool dots) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (dots && c == '.');
    });
  };
  return ident(service, true) && service.find('.') != std::string_view::npos && ident(method, false);
}

const pb::MethodDescriptor* ConnectServer::find(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : it->second.method;
}

std::vector<std::string> ConnectServer::procedures() const { return order_; }

HttpResponse ConnectServer::serve(const HttpRequest& req) {
  json entry = {{"kind", "connect"}, {"method", req.method}, {"path", req.path}};
  json headers = json::object();
  // Journals just whether the header was present, which keeps the credential out of the record.
  headers["authorization"] = req.hasHeader("authorization");
  for (const char* h : {"content-type", "idempotency-key", "x-request-id", "connect-timeout-ms",
                        "connect-protocol-version", "user-agent"}) {
    if (req.hasHeader(h)) headers[h] = req.header(h);
  }
  entry["headers"] = headers;

  // Moves the entry into the journal, so each path through serve may call it once and must not add
  // to the entry afterwards.
  auto finish = [&](HttpResponse r) {
    json outcome = outcomeOf(r);
    for (const auto& [k, v] : outcome.items()) entry[k] = v;
    if (hooks_.record) hooks_.record(std::move(entry));
    return r;
  };

  auto it = routes_.find(req.path);
  if (it == routes_.end()) return finish(connectError(Code::Unimplemented, "unknown procedure " + req.path));
  const pb::MethodDescriptor* method = it->second.method;
  entry["procedure"] = method->full_name();

  if (req.method != "POST") {
    HttpResponse r = connectError(Code::Unimplemented, "procedure " + req.path + " accepts only POST");
    // Replaces the 501 that the code maps to. It has to happen before finish, which journals the
    // status.
    r.status = 405;
    r.set("Allow", "POST");
    return finish(std::move(r));
  }
  auto codec = codecFor(req.header("content-type"));
  if (!codec) {
    HttpResponse r =
        connectError(Code::InvalidArgument, "unsupported content type " + goQuote(req.header("content-type")) +
                                                ": use application/proto or application/json");
    r.status = 415;
    r.set("Accept-Post", "application/json, application/proto");
    return finish(std::move(r));
  }
  std::string encoding = req.header("content-encoding");
  if (!encoding.empty() && encoding != "identity")
    return finish(connectError(Code::Unimplemented, "unknown compression " + goQuote(encoding) + ": supported: identity"));
  std::string version = req.header("connect-protocol-version");
  if (!version.empty() && version != "1")
    return finish(connectError(Code::InvalidArgument,
                               "connect-protocol-version must be \"1\": got " + goQuote(version)));
  bool bad_timeout = false;
  auto timeout = parseTimeout(req.header("connect-timeout-ms"), bad_timeout);
  if (bad_timeout)
    return finish(connectError(Code::InvalidArgument,
                               "protocol error: invalid timeout " + goQuote(req.header("connect-timeout-ms"))));
  if (req.body_too_large) return finish(connectError(Code::ResourceExhausted, "request body is too large"));

  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(method->input_type());
  // The concrete message class is known only by its descriptor, so the instance comes from the
  // registered prototype. The handler later casts it back to that class.
  std::unique_ptr<pb::Message> in(prototype->New());
  if (*codec == Codec::Proto) {
    if (!in->ParseFromString(req.body))
      return finish(connectError(Code::InvalidArgument, "unmarshal into " + method->input_type()->full_name() +
                                                            ": proto: cannot parse invalid wire-format data"));
  } else {
    pb::util::JsonParseOptions opts;
    // The default options refuse unknown JSON fields, whereas the binary parser accepts unknown
    // fields.
    auto st = pb::util::JsonStringToMessage(req.body, in.get(), opts);
    if (!st.ok())
      return finish(connectError(Code::InvalidArgument, "unmarshal into " + method->input_type()->full_name() +
                                                            ": " + std::string(st.message())));
  }
  {
    // Redaction changes the message, so it works on a copy and the handler still receives the real
    // values.
    std::unique_ptr<pb::Message> shown(in->New());
    shown->CopyFrom(*in);
    redactSecrets(*shown);
    entry["request"] = json::parse(toJson(*shown, true), nullptr, false);
  }

  std::chrono::milliseconds delay{0};
  if (hooks_.take_fault) {
    // Taken after decoding, so a malformed request does not use up a planned fault, and before
    // authentication, so a fault can answer a caller who would have been refused.
    if (auto fault = hooks_.take_fault(req.path)) {
      delay = fault->delay;
      entry["fault"] = faultKind(*fault);
      // With a timeout of 1000 ms and a delay of 5000 ms, the client gets deadline_exceeded after
      // 1000 ms, and neither authentication nor the handler runs.
      if (timeout && delay >= *timeout) {
        HttpResponse r = deadlinePassed();
        r.delay = *timeout;
        return finish(std::move(r));
      }
      if (auto r = faultAnswer(*fault)) {
        r->delay = delay;
        return finish(std::move(*r));
      }
    }
  }

  Call call;
  call.method = method;
  // Points at the caller's request, so a poll kept beyond this call must not use it.
  call.http = &req;
  call.idempotency_key = req.header("idempotency-key");
  call.request_id = req.header("x-request-id");
  if (hooks_.authenticate) {
    auto caller = hooks_.authenticate(req, *method);
    if (!caller) {
      HttpResponse r = connectError(caller.error());
      // A delay-only fault postpones a refusal as well as a normal answer.
      r.delay = delay;
      return finish(std::move(r));
    }
    call.caller = std::move(*caller);
    entry["caller"] = call.caller.email;
  }

  // Answers go gzip-compressed to a client that asks for it; errors too,
  // which Connect clients decode the same way.
  const bool gzip = acceptsGzip(req.header("accept-encoding"));
  HttpResponse r;
  if (!it->second.handler) {
    r = connectError(Code::Unimplemented, method->full_name() + " is not implemented");
  } else {
    auto started = std::chrono::steady_clock::now();
    auto out = hooks_.around ? hooks_.around(call, *in, it->second.handler) : it->second.handler(call, *in);
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The planned delay counts toward the deadline although it has not elapsed yet. With a timeout
    // of 1000 ms, 300 ms spent and a delay of 800 ms, the answer is held for the remaining 700 ms;
    // if the handler alone overran, the hold is 0. The handler has already run, so its effects
    // stay.
    if (timeout && spent + delay >= *timeout) {
      r = deadlinePassed();
      r.delay = std::max(std::chrono::milliseconds(0), *timeout - spent);
      return finish(std::move(r));
    }
    // On success with a poll set, `out` holds the placeholder from waitFor and is discarded. An
    // error from the handler or the around hook is answered at once, even if a poll was set.
    if (out && call.waiting) {
      // Passing `started` makes the time already spent in the handler count toward the deadline.
      // The entry moves along, so finish must not be called on this path; journaling and
      // compression happen when the wait ends.
      r = awaitAnswer(hooks_, std::move(call.waiting), *codec, gzip, timeout, started, std::move(entry));
      r.delay = delay;
      return r;
    }
    r = encodeAnswer(out, *codec);
  }
  // The delay is only noted in the response; nothing sleeps here.
  r.delay = delay;
  r = finish(std::move(r));  // journaled as it was before compression
  compressAnswer(gzip, r);
  return r;
}

}  // namespace kelvo::sim
