#pragma once
// A network of the test's own with nothing in it but the loopback interface:
// programs that could reach out (a browser, a server bound to every
// interface) run there, so nothing they do leaves the machine or can be
// reached from outside it.

#include <string>

namespace kelvo::testing {

// Moves the calling process, and so every process it starts afterwards,
// into a new network namespace whose loopback interface is up. As root
// that is the namespace alone; otherwise a user namespace too, in which
// the caller is root (as `unshare -rn` does). Call it before any thread is
// started. Returns "" on success, else why it could not.
std::string enterLoopbackOnlyNetwork();

}  // namespace kelvo::testing
