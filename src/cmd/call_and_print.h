#pragma once
// The handler shape most workload commands share: build one request from the
// invocation, send it with the runtime's request context, print the
// response. Commands that need more (waits, several calls) write their own.

#include <functional>
#include <utility>

#include "cli/command.h"
#include "cmd/printer.h"
#include "cmd/runtime_factory.h"
#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

// A procedure of the main service, as its client declares it.
template <typename Req, typename Resp>
using KelvoCall = Result<Resp> (kelvo::v1::KelvoServiceClient::*)(const Context&, const Req&) const;

// A handler that fills a request whose `version` is already 1, calls `call`
// and prints the response.
template <typename Req, typename Resp>
cli::RunFn callAndPrint(runtimeFactory runtime, protoPrinter print, KelvoCall<Req, Resp> call,
                        std::function<void(Req&, const cli::Invocation&)> fill) {
  return [runtime = std::move(runtime), print = std::move(print), call,
          fill = std::move(fill)](cli::Invocation& inv) -> Result<void> {
    TRY(RuntimeHandle rt, runtime(inv));
    Req req;
    req.set_version(1);
    fill(req, inv);
    TRY(Resp resp, (rt.runtime->Kelvo.*call)(rt.ctx, req));
    return print(resp);
  };
}

}  // namespace kelvo::cmd
