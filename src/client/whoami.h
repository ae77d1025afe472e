#pragma once
// The identity check shared by `auth whoami` and the end of `auth login`.

#include "client/runtime.h"
#include "core/context.h"
#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::client {

// Asks the main service who the runtime's token belongs to.
Result<kelvo::v1::WhoAmIResponse> WhoAmI(const Context& ctx, Runtime& runtime);

}  // namespace kelvo::client
