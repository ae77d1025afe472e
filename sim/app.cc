/*
 * Joins the parts of the simulator into one object and sends each request to the control API, a
 * Connect procedure, a plain HTTP route or the terminal. The handle, upgrade and shutdown methods
 * of Simulator take one mutex and then work on Impl, whose own methods expect it to be held
 * already. The world and the tokens are loaded once in create and written back after a handled
 * request when their revision has moved. Requests outside the control API leave a journal entry,
 * and faults set beforehand can replace or delay an answer.
 */
#include "sim/app.h"

#include <cstdio>
#include <mutex>

#include <unistd.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <nlohmann/json.hpp>

#include "core/quote.h"
#include "kelvo/v1/admin.pb.h"
#include "kelvo/v1/api.pb.h"
#include "sim/control/control_api.h"
#include "sim/control/faults.h"
#include "sim/control/journal.h"
#include "sim/model/clock.h"
#include "sim/model/state_file.h"
#include "sim/model/world.h"
#include "sim/oauth/oauth_server.h"
#include "sim/oauth/token_store.h"
#include "sim/server/connect.h"
#include "sim/server/router.h"
#include "sim/service/bearer_auth.h"
#include "sim/service/handlers.h"
#include "sim/service/idempotency.h"
#include "sim/terminal/sandbox_root.h"
#include "sim/terminal/terminal_request.h"
#include "sim/terminal/terminal_session.h"

namespace kelvo::sim {
namespace {

namespace pb = google::protobuf;
using nlohmann::json;

// Names the services after touching one message of each schema file, so the
// linker keeps the generated code that registers their descriptors.
std::vector<std::string> serviceNames() {
  (void)kelvo::v1::ListBotsRequest::descriptor();
  (void)kelvo::v1::ListUsersRequest::descriptor();
  return {"kelvo.v1.KelvoService", "kelvo.v1.AdminService"};
}

// Map fields have no fixed order in protobuf output. The deterministic mode gives equal messages
// equal bytes within this program, which the idempotency cache needs to compare a repeated request
// with the first.
std::string deterministicBytes(const pb::Message& m) {
  std::string out;
  {
    // The streams have to be destroyed before out is returned: they write into spare room at its
    // end and trim it only when they finish.
    pb::io::StringOutputStream sos(&out);
    pb::io::CodedOutputStream cos(&sos);
    cos.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&cos);
  }
  return out;
}

// Form fields as the journal shows them: secrets masked, order kept.
json journalForm(const std::vector<std::pair<std::string, std::string>>& form) {
  // A JSON object holds a name once, so the list of keys is kept beside it. For "a=1&a=2" fields
  // has a single "a" with the value 2, while keys shows "a" twice.
  json fields = json::object();
  json keys = json::array();
  for (const auto& [k, v] : form) {
    keys.push_back(k);
    bool secret = k == "code" || k == "code_verifier" || k == "refresh_token" || k == "device_code" ||
                  k == "access_token" || k == "password" || k == "client_secret";
    fields[k] = secret ? std::string("<redacted>") : v;
  }
  return {{"fields", fields}, {"keys", keys}};
}

}  // namespace

// Members are built in the order they are declared, not in the order of the initializer list. The
// clock has to come before the parts that receive it, and the world and tokens before oauth,
// connect and control. sandboxes stays empty until create fills it, so terminal must not run
// earlier.
struct Simulator::Impl {
  explicit Impl(const SimOptions& o)
      : opts(o),
        world(clock, WorldOptions{o.provision_time, o.delete_time}),
        tokens(clock, TokenStore::Options{.access_ttl = o.token_ttl,
                                          .device_ttl = o.device_code_ttl,
                                          .device_interval = o.device_interval}),
        idempotency(clock),
        journal(clock),
        oauth(clock, tokens, world.users(), OAuthServer::Options{o.auto_approve, o.user}),
        connect(serviceNames(),
                ConnectHooks{
                    .authenticate = [this](const HttpRequest& r,
                                           const pb::MethodDescriptor& m) { return authenticate(r, m); },
                    .take_fault = [this](std::string_view path) { return faults.take(path); },
                    .record = [this](json e) { journal.add(std::move(e)); },
                    .record_waiting =
                        [this](json e) {
                          // A call that waits is journaled at once, and the returned function
                          // later adds the outcome to that same entry, found by its sequence
                          // number.
                          uint64_t seq = journal.add(std::move(e));
                          return std::function<void(const json&)>(
                              [this, seq](const json& outcome) { journal.amend(seq, outcome); });
                        },
                    .around = [this](const Call& c, const pb::Message& req,
                                     const UnaryHandler& next) { return around(c, req, next); },
                }),
        control(ControlApi::Deps{clock, world, tokens, journal, faults, connect,
                                 [this] { return oauth.signinUser(); }, [this] { reset(); }}) {
    registerIdentityHandlers(connect, world);
    registerBotHandlers(connect, world);
    registerAccountHandlers(connect, world);
    registerAddonHandlers(connect, world);
    registerMcpProxyHandlers(connect, world, clock, o.upstream_connect_time);
    registerGitProxyHandlers(connect, world);
    registerSshHandlers(connect, world);
    oauth.addRoutes(router);
    router.exact("/downloads/version.json", [this](const HttpRequest& r) { return versionDocument(r); });
  }

  // The token is checked before the administrator right, so a caller without a valid one gets the
  // token's error and not PermissionDenied.
  Result<Caller> authenticate(const HttpRequest& req, const pb::MethodDescriptor& method) {
    TRY(BearerCaller who, authenticateBearer(req, tokens, world.users()));
    const User& u = *who.user;
    if (method.service()->name() == "AdminService" && !u.is_admin)
      return fail(Error::connect(Code::PermissionDenied, "administrator rights are required"));
    return Caller{u.id, u.email, u.is_admin, std::move(who.scopes)};
  }

  // Rules shared by every procedure: the request version, and replays of
  // mutations that repeat an Idempotency-Key.
  Result<std::unique_ptr<pb::Message>> around(const Call& c, const pb::Message& req, const UnaryHandler& next) {
    // The field is looked up by name, so one check serves all request types, and a type without an
    // int32 "version" passes. An unset field reads as 0 and is accepted like 1; a 2 is refused.
    if (const pb::FieldDescriptor* f = req.GetDescriptor()->FindFieldByName("version");
        f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT32) {
      int32_t v = req.GetReflection()->GetInt32(req, f);
      if (v != 0 && v != 1)
        return fail(Error::connect(Code::InvalidArgument,
                                   fmt::format("unsupported request version {}: this platform speaks version 1", v)));
    }
    if (c.idempotency_key.empty() || !isMutating(c.method->name())) return next(c, req);
    std::string bytes = deterministicBytes(req);
    // The user is part of the lookup, so two users may choose the same key without meeting each
    // other's answers. An error from the lookup ends the call before the handler runs.
    TRY(auto kept, idempotency.lookup(c.caller.user_id, c.method->full_name(), c.idempotency_key, bytes));
    if (kept) {
      // The cache keeps bytes, so the answer is rebuilt as the output type of the method. The
      // handler isn't run again, and the mutation happens once.
      std::unique_ptr<pb::Message> m(
          pb::MessageFactory::generated_factory()->GetPrototype(c.method->output_type())->New());
      m->ParseFromString(*kept);
      return m;
    }
    // A handler's error returns here, before the store, so a failed mutation is not remembered and
    // a retry with the same key runs afresh.
    TRY(auto out, next(c, req));
    idempotency.store(c.caller.user_id, c.method->full_name(), c.idempotency_key, bytes, deterministicBytes(*out));
    return out;
  }

  // Without a configured release version the document doesn't exist, and the answer is a 404.
  HttpResponse versionDocument(const HttpRequest& req) {
    if (req.method != "GET") return methodNotAllowed("GET");
    if (opts.release_version.empty()) return HttpResponse::text(404, "404 page not found\n");
    json body = {{"version", opts.release_version}, {"download_url", opts.download_url}};
    return HttpResponse::json(200, body.dump());
  }

  HttpResponse route(const HttpRequest& req) {
    // The second test also accepts the prefix without its final slash. Control requests and
    // procedures return before the entry below is made; connect journals its calls through the
    // record hooks.
    if (req.path.starts_with(kControlPrefix) || req.path + "/" == kControlPrefix) return control.handle(req);
    if (ConnectServer::looksLikeProcedure(req.path)) return connect.serve(req);

    json entry = {{"kind", "http"}, {"method", req.method}, {"path", req.path}};
    if (!req.query.empty()) entry["query"] = journalForm(parseForm(req.query))["fields"];
    if (req.method == "POST") entry["form"] = journalForm(parseForm(req.body));
    std::optional<Fault> fault = faults.take(req.path);
    // A fault without an answer of its own lets the router do the work, and only its delay is put
    // on the result.
    std::optional<HttpResponse> replaced = fault ? faultAnswer(*fault) : std::nullopt;
    // Read before and after routing: a counter that goes from 3 to 4 shows that this very request
    // ended a sign-in. The comparison holds because the mutex keeps other requests out meanwhile.
    uint64_t revocations = tokens.reuseRevocations();
    HttpResponse r = replaced ? std::move(*replaced) : router.route(req);
    if (fault) {
      entry["fault"] = faultKind(*fault);
      r.delay = fault->delay;
    }
    // A refresh token used twice ended its whole sign-in: the one fact a
    // test of concurrent refreshes looks for.
    if (tokens.reuseRevocations() != revocations) entry["revoked"] = "sign-in";
    // A dropped answer has no status to report, so the journal shows 0.
    entry["status"] = r.drop ? 0 : r.status;
    journal.add(std::move(entry));
    return r;
  }

  // The terminal runs a real shell, so it is served only to loopback
  // clients holding a valid token, and only for the caller's own workloads.
  UpgradeResult terminal(const HttpRequest& req) {
    // The checks run from the client's address to the token to the workload, and nothing is
    // started until all have passed.
    if (!req.from_loopback) return HttpResponse::text(403, "the terminal is served to loopback clients only\n");
    if (req.method != "GET") return methodNotAllowed("GET");
    auto who = authenticateBearer(req, tokens, world.users());
    if (!who) return HttpResponse::text(401, who.error().connectMessage().value_or(who.error().text()) + "\n");
    const User* u = who->user;
    auto want = parseTerminalRequest(req.query);
    if (!want) return HttpResponse::text(400, want.error().text() + "\n");
    // Both are filled from the workload found for this user, not from the query, and the sandbox
    // folder is made from them. ns stays empty for an addon.
    std::string name, ns;
    if (want->addon) {
      for (const auto& a : world.listAddons(*u))
        if (a.meta().name() == want->name) name = a.meta().name();
      if (name.empty()) return HttpResponse::text(404, fmt::format("addon {} not found\n", goQuote(want->name)));
    } else {
      auto bot = world.getBot(*u, want->name, want->ns);
      if (!bot) return HttpResponse::text(404, bot.error().text() + "\n");
      name = bot->meta().name();
      ns = bot->meta().namespace_();
    }
    auto shell = chooseShell(want->shell);
    if (!shell) return HttpResponse::text(400, shell.error().text() + "\n");
    auto dir = sandboxDirectory(sandboxes->path(), u->id, want->addon, ns, name);
    if (!dir) return HttpResponse::text(400, dir.error().text() + "\n");
    TerminalSpec spec{.directory = *dir, .shell = *shell, .command = want->command, .tty = want->tty};
    // The session holds its own copy of spec, because it outlives this call and must not depend on
    // state guarded by the mutex.
    return WebSocketSession([spec](WebSocketChannel& ws) { runTerminalSession(ws, spec); });
  }

  std::optional<UpgradeResult> upgrade(const HttpRequest& req) {
    if (req.path != kTerminalPath) return std::nullopt;
    json entry = {{"kind", "terminal"}, {"method", req.method}, {"path", req.path}};
    if (!req.query.empty()) entry["query"] = journalForm(parseForm(req.query))["fields"];
    UpgradeResult r;
    auto fault = faults.take(req.path);
    // Only a drop or a raw answer keeps the terminal from being tried. A silent fault acts after
    // the usual checks have passed, so a bad token still gets its 401.
    if (fault && (fault->drop || fault->raw)) {
      HttpResponse refused = fault->raw ? *fault->raw : HttpResponse{};
      refused.drop = fault->drop;
      r = refused;
    } else {
      r = terminal(req);
      if (fault && fault->silent && std::holds_alternative<WebSocketSession>(r))
        r = WebSocketSession([](WebSocketChannel& ws) { ws.ignorePeer(); });
    }
    if (fault) entry["fault"] = faultKind(*fault);
    auto* refused = std::get_if<HttpResponse>(&r);
    // An accepted session is journaled as 101, the status of a switch to WebSocket.
    entry["status"] = !refused ? 101 : refused->drop ? 0 : refused->status;
    journal.add(std::move(entry));
    return r;
  }

  // Called by the control API while handle holds the mutex, so it must not lock it again. The user
  // named in the options is added back if the reset removed it.
  void reset() {
    world.reset();
    tokens.clear();
    journal.clear();
    faults.clear();
    idempotency.clear();
    if (!opts.user.empty() && !world.users().byEmail(opts.user)) world.users().add(opts.user);
  }

  Result<void> load() {
    if (opts.state_file.empty()) return {};
    TRY(auto text, readStateFile(opts.state_file));
    if (!text) return {};
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so meets the same error as a foreign file.
    json j = json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("world"))
      return failf("state file {} is not a kelvo-sim state file", opts.state_file);
    TRY_VOID(world.loadJson(j["world"]));
    try {
      tokens.loadJson(j.value("tokens", json::object()));
    } catch (const json::exception& e) {
      return failf("state file {}: malformed tokens: {}", opts.state_file, e.what());
    }
    // Taking the revisions after loading keeps the load itself from counting as a change to be
    // written.
    saved_world = world.revision();
    saved_tokens = tokens.revision();
    return {};
  }

  Result<void> save(bool force) {
    if (opts.state_file.empty()) return {};
    if (!force && world.revision() == saved_world && tokens.revision() == saved_tokens) return {};
    json j = {{"format", 1}, {"world", world.toJson()}, {"tokens", tokens.toJson()}};
    TRY_VOID(writeStateFile(opts.state_file, j.dump(1) + "\n"));
    // Noted only after a successful write, so a failed one is tried again at the next save.
    saved_world = world.revision();
    saved_tokens = tokens.revision();
    return {};
  }

  SimOptions opts;
  SimClock clock;
  World world;
  TokenStore tokens;
  IdempotencyCache idempotency;
  Journal journal;
  FaultBook faults;
  OAuthServer oauth;
  ConnectServer connect;
  ControlApi control;
  Router router;
  // Where terminal sessions' folders live; removed with the simulator.
  std::optional<SandboxRoot> sandboxes;
  // The largest value stands for "nothing saved yet", so a start without a state file writes one
  // in create, and a path that can't be written fails there.
  uint64_t saved_world = ~uint64_t{0};
  uint64_t saved_tokens = ~uint64_t{0};
  std::mutex mu;  // one request at a time sees and changes the state
};

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Simulator::~Simulator() = default;

Result<std::unique_ptr<Simulator>> Simulator::create(const SimOptions& opts) {
  auto impl = std::make_unique<Impl>(opts);
  TRY(SandboxRoot sandboxes, SandboxRoot::create());
  impl->sandboxes.emplace(std::move(sandboxes));
  // Loading comes before the user is added, so an account already in the file is reused. It may be
  // inactive there, which is why that is tested afterwards.
  TRY_VOID(impl->load());
  UserDirectory& users = impl->world.users();
  if (!opts.user.empty() && !users.byEmail(opts.user)) users.add(opts.user);
  if (!opts.user.empty() && !users.byEmail(opts.user)->active)
    return failf("--user {}: the account is not active", goQuote(opts.user));
  TRY_VOID(impl->save(false));
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

HttpResponse Simulator::handle(const HttpRequest& req) {
  std::lock_guard lock(impl_->mu);
  HttpResponse r = impl_->route(req);
  // A failed save is reported on standard error only; the client still gets its answer, and the
  // state stays in memory.
  if (auto saved = impl_->save(false); !saved)
    std::fprintf(stderr, "kelvo-sim: %s\n", saved.error().text().c_str());
  // An answer that waits is asked for again as a request of its own would be.
  if (r.later) {
    // Runs after handle has released the mutex, so it takes the lock itself and saves what the
    // late answer changed. It holds a plain pointer to Impl, so the Simulator has to outlive the
    // response.
    r.later = [impl = impl_.get(), later = std::move(r.later)]() -> std::optional<HttpResponse> {
      std::lock_guard lock(impl->mu);
      auto out = later();
      if (auto saved = impl->save(false); !saved)
        std::fprintf(stderr, "kelvo-sim: %s\n", saved.error().text().c_str());
      return out;
    };
  }
  return r;
}

std::optional<UpgradeResult> Simulator::upgrade(const HttpRequest& req) {
  // Held only while the request is judged. The session is returned unstarted, so an open shell
  // doesn't block other requests.
  std::lock_guard lock(impl_->mu);
  return impl_->upgrade(req);
}

Result<void> Simulator::shutdown() {
  std::lock_guard lock(impl_->mu);
  // Settling comes first, so whatever it changes is part of the file written next.
  impl_->world.settle();
  return impl_->save(false);
}

}  // namespace kelvo::sim
