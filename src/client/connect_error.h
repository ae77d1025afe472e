#pragma once
// How a Connect client reads an answer other than 200: the error JSON the
// protocol defines when the body is one, otherwise a code derived from the
// HTTP status, so that a proxy's HTML error page still gives a meaningful code.

#include "client/http.h"
#include "core/error.h"

namespace kelvo::client {

// The protocol's code for a non-Connect answer with this HTTP status: 400
// internal, 401 unauthenticated, 403 permission_denied, 404 unimplemented,
// 429, 502, 503 and 504 unavailable, any other unknown.
Code connectCodeForHTTPStatus(int status);

// The error of a unary answer whose status is not 200. A body of the form
// {"code":"not_found","message":"no such bot"} gives "not_found: no such bot"
// (a missing code reads unknown, a missing message leaves the code alone);
// any other body gives the status code's mapping with the status line as the
// message: "unavailable: 503 Service Unavailable".
Error connectErrorFromResponse(const Response& response);

}  // namespace kelvo::client
