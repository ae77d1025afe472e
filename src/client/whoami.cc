/*
 * Sends a request with version 1 and passes the result on unchanged.
 */
#include "client/whoami.h"

namespace kelvo::client {

Result<kelvo::v1::WhoAmIResponse> WhoAmI(const Context& ctx, Runtime& runtime) {
  kelvo::v1::WhoAmIRequest req;
  req.set_version(1);
  return runtime.Kelvo.WhoAmI(ctx, req);
}

}  // namespace kelvo::client
