#pragma once
// The address of the service's terminal WebSocket for one session, built from
// the service base URL so that a deployment under a path prefix or behind
// TLS needs no extra setting.

#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/shell_options.h"

namespace kelvo::shell {

// ws(s)://host/api/v1/terminal?<parameters in key order>. The base URL's own
// path and query are replaced; `tty` false adds tty=false. Fails on a URL
// that does not parse ("parse %q: ...") and with "unsupported base URL scheme
// %q" for schemes other than http and https.
Result<std::string> terminalURL(std::string_view baseURL, bool tty, const ShellOptions& opts);

}  // namespace kelvo::shell
