#pragma once
// The end of a login's context as the login reports it: Go's bare
// "context deadline exceeded" or "context canceled", without the service-call
// code that the context's own error carries for Connect calls.


#include "core/error.h"

namespace kelvo::oauth {

inline Error loginContextError(const Error& e) { return Error::make(e.connectMessage().value_or(e.text())); }

}  // namespace kelvo::oauth
