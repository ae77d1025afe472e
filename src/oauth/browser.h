#pragma once
// Handing a URL to the user's browser. A login never depends on it: the URL
// is always printed first, so a machine without a browser (a server over SSH,
// a container) only loses the convenience.

#include <string>

#include "core/error.h"

namespace kelvo::oauth {

// Starts $BROWSER (the whole value names one program, looked up in PATH) or,
// when it is unset or empty, xdg-open, with the URL as its one argument. The
// opener runs in a session of its own with every signal unblocked and at its
// default, its standard streams on /dev/null, and is not waited for. Fails
// only when the program cannot be started.
Result<void> OpenBrowser(const std::string& url);

}  // namespace kelvo::oauth
