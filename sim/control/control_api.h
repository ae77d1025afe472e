#pragma once
// The test-control API under "/_sim/", answered on loopback connections only:
// the request journal, fault injection (a terminal session that goes silent
// among them), deciding device codes, minting and expiring tokens, moving
// the clock, switches of the model, and a reset.
// Bodies are JSON; every mistake gets a 4xx answer with {"error": "..."}.
// The endpoints are one table in control_api.cc: it routes the requests,
// answers 405 with the methods a path has, and is what GET /_sim/ lists.

#include <functional>

#include "sim/control/faults.h"
#include "sim/control/journal.h"
#include "sim/model/world.h"
#include "sim/oauth/token_store.h"
#include "sim/server/connect.h"
#include "sim/server/http.h"

namespace kelvo::sim {

inline constexpr const char* kControlPrefix = "/_sim/";

class ControlApi {
 public:
  struct Deps {
    SimClock& clock;
    World& world;
    TokenStore& tokens;
    Journal& journal;
    FaultBook& faults;
    const ConnectServer& connect;
    std::function<const User*()> signin_user;  // who approves when no e-mail is given
    std::function<void()> reset;               // back to a fresh platform
  };
  explicit ControlApi(Deps deps) : d_(std::move(deps)) {}

  HttpResponse handle(const HttpRequest& req);

 private:
  Deps d_;
};

}  // namespace kelvo::sim
