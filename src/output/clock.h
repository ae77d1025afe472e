#pragma once
// The current time as the table layouts see it. A bot's firewall word
// compares a time sent by the service with "now"; tests pin the clock so the
// word they expect does not depend on when they run.

#include <functional>

#include "core/time.h"

namespace kelvo::output {

using NowFunction = std::function<Time()>;

// The current time: the real clock unless a test replaced it.
Time currentTime();

// Replaces the clock and returns the one it replaces; an empty function
// restores the real clock.
NowFunction setNowFunction(NowFunction now);

}  // namespace kelvo::output
