#pragma once
// A second interrupt ends the process at once, without unwinding, so that a
// stuck command can always be stopped. State that must not be left behind in
// a bad shape (a terminal in raw mode) registers a hook that puts it right
// first.

namespace kelvo {

using ForcedExitHook = void (*)();

// Installs `hook` (nullptr removes it) and returns the one it replaces.
ForcedExitHook setForcedExitHook(ForcedExitHook hook);

// Runs the hook, if any, then ends the process with `status`, skipping
// destructors and exit handlers.
[[noreturn]] void forcedExit(int status);

}  // namespace kelvo
