#pragma once
// The Connect protocol's unary calls on the server side: one route per
// procedure of the services named at construction, found in the descriptors
// that the generated code registers, so a procedure exists the moment it is in
// the schema and answers `unimplemented` until a handler is attached. Binary
// and JSON encodings, Connect-Timeout-Ms, and error answers with the HTTP
// status the protocol assigns to each code.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "sim/server/http.h"

namespace kelvo::sim {

// The HTTP status the Connect protocol assigns to a code.
int connectHttpStatus(Code code);
// An error answer: {"code":"<name>","message":"..."} with that status.
HttpResponse connectError(Code code, std::string_view message);
// The same for an Error value: its Connect code, or internal when it has none.
HttpResponse connectError(const Error& e);

// The signed-in user behind a call.
struct Caller {
  std::string user_id;
  std::string email;
  bool is_admin = false;
  std::vector<std::string> scopes;
};

// A handler's answer that is not ready yet, asked again until it is.
template <class Resp>
using Poll = std::function<std::optional<Result<Resp>>()>;

// What a handler sees of one call besides its request message.
struct Call {
  const google::protobuf::MethodDescriptor* method = nullptr;
  const HttpRequest* http = nullptr;
  Caller caller;
  std::string idempotency_key;  // the Idempotency-Key header
  std::string request_id;       // the X-Request-ID header
  // Set through waitFor() by a handler whose answer waits on the platform.
  mutable Poll<std::unique_ptr<google::protobuf::Message>> waiting;
};

// For a handler whose answer may have to wait on the platform (a readiness
// check waiting for an upstream to connect) without holding the simulator
// while it does: the answer `poll` gives now, or, when it has none yet, a
// placeholder that is never sent while the call is answered with what `poll`
// gives later. It is asked again every few milliseconds, each time as a
// request of its own would be (under the simulator's lock), so the clock and
// other calls can move the platform on in between; Connect-Timeout-Ms still
// ends the wait with deadline_exceeded. `poll` outlives the handler: it
// captures what it needs by value.
template <class Resp>
Result<Resp> waitFor(const Call& c, Poll<Resp> poll) {
  if (auto now = poll()) return std::move(*now);
  c.waiting = [poll = std::move(poll)]() -> std::optional<Result<std::unique_ptr<google::protobuf::Message>>> {
    auto r = poll();
    if (!r) return std::nullopt;
    if (!*r) return Result<std::unique_ptr<google::protobuf::Message>>(std::unexpected(r->error()));
    return Result<std::unique_ptr<google::protobuf::Message>>(std::make_unique<Resp>(std::move(**r)));
  };
  return Resp{};
}

// A deliberate misbehaviour for the next call of a route (test control).
struct Fault {
  std::chrono::milliseconds delay{0};       // before answering (alone: then answer normally)
  std::optional<Code> code;                 // answer this Connect error...
  std::string message;                      // ...with this message
  std::optional<HttpResponse> raw;          // or this raw HTTP answer
  bool drop = false;                        // or close the connection unanswered
  bool silent = false;                      // or (terminal only) accept, then never answer again
};

// How the journal names a fault: "drop", "raw", "error", "silent" or "delay".
const char* faultKind(const Fault& f);
// The answer that replaces the real one (its delay not applied), or nullopt
// for a fault that only delays the real answer.
std::optional<HttpResponse> faultAnswer(const Fault& f);

using UnaryHandler = std::function<Result<std::unique_ptr<google::protobuf::Message>>(
    const Call&, const google::protobuf::Message&)>;

// Hooks through which the rest of the simulator takes part in every call.
struct ConnectHooks {
  // Finds the caller from the request, or answers unauthenticated/permission_denied.
  std::function<Result<Caller>(const HttpRequest&, const google::protobuf::MethodDescriptor&)> authenticate;
  // The fault planned for the next call of this path, if any.
  std::function<std::optional<Fault>(std::string_view path)> take_fault;
  // One journal entry per call (decoded request, headers, outcome).
  std::function<void(nlohmann::json entry)> record;
  // The entry of a call that waits (see waitFor), recorded when the wait
  // begins; the function returned adds the outcome's members when it ends.
  // Without it, such a call is recorded through `record` when it ends.
  std::function<std::function<void(const nlohmann::json& outcome)>(nlohmann::json entry)> record_waiting;
  // Runs around every handler (rules common to all procedures); calls `next`
  // to run the handler itself.
  std::function<Result<std::unique_ptr<google::protobuf::Message>>(const Call&, const google::protobuf::Message&,
                                                                   const UnaryHandler& next)>
      around;
};

namespace detail {
// The request and response types of a handler's call operator.
template <class Op>
struct HandlerTraits;
template <class Fn, class Req, class Resp>
struct HandlerTraits<Result<Resp> (Fn::*)(const Call&, const Req&) const> {
  using Request = Req;
  using Response = Resp;
};
template <class Fn, class Req, class Resp>
struct HandlerTraits<Result<Resp> (Fn::*)(const Call&, const Req&)> : HandlerTraits<Result<Resp> (Fn::*)(const Call&, const Req&) const> {};
}  // namespace detail

class ConnectServer {
 public:
  using Handler = UnaryHandler;

  // Every method of these services (full names such as "kelvo.v1.KelvoService")
  // becomes a route; a name missing from the generated pool is a build fault
  // and throws.
  ConnectServer(const std::vector<std::string>& services, ConnectHooks hooks);

  // Attaches the handler of a method given by its full name
  // ("kelvo.v1.KelvoService.ListBots"); the request and response types are
  // those of the handler, `Result<Resp>(const Call&, const Req&)`. A method
  // outside the services, or a message type that does not match the schema,
  // throws at start-up.
  template <class Fn>
  void handle(std::string_view method, Fn fn) {
    using Traits = detail::HandlerTraits<decltype(&Fn::operator())>;
    using Req = typename Traits::Request;
    using Resp = typename Traits::Response;
    attach(method, Req::descriptor(), Resp::descriptor(),
           [fn = std::move(fn)](const Call& c, const google::protobuf::Message& m)
               -> Result<std::unique_ptr<google::protobuf::Message>> {
             auto r = fn(c, static_cast<const Req&>(m));
             if (!r) return std::unexpected(std::move(r).error());
             return std::make_unique<Resp>(std::move(*r));
           });
  }

  // True for paths of the form "/<package>.<Service>/<Method>".
  static bool looksLikeProcedure(std::string_view path);
  // The method behind a path, or nullptr.
  const google::protobuf::MethodDescriptor* find(std::string_view path) const;
  // Every procedure path, in schema order.
  std::vector<std::string> procedures() const;

  HttpResponse serve(const HttpRequest& req);

 private:
  void attach(std::string_view method, const google::protobuf::Descriptor* in,
              const google::protobuf::Descriptor* out, Handler h);

  struct Route {
    const google::protobuf::MethodDescriptor* method = nullptr;
    Handler handler;
  };
  std::map<std::string, Route, std::less<>> routes_;  // by path
  std::vector<std::string> order_;
  ConnectHooks hooks_;
};

}  // namespace kelvo::sim
