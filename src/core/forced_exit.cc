/*
 * Holds one process-wide hook in an atomic slot.
 */
#include "core/forced_exit.h"

#include <atomic>

#include <unistd.h>

namespace kelvo {
namespace {

std::atomic<ForcedExitHook> g_hook{nullptr};

}  // namespace

ForcedExitHook setForcedExitHook(ForcedExitHook hook) { return g_hook.exchange(hook); }

void forcedExit(int status) {
  // Emptying the slot first keeps concurrent calls from running one hook twice.
  if (ForcedExitHook hook = g_hook.exchange(nullptr)) hook();
  _exit(status);
}

}  // namespace kelvo
