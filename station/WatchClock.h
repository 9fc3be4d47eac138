#pragma once
// The token watcher's time: how long a look took, and the pause it takes
// after one. The steady clock and the context's wakeable pause in the
// program; tests give a clock that only counts, so that they count looks in
// a span of time without waiting it out.

#include <chrono>

#include "WatchedContext.h"

class WatchClock {
  public:
    virtual ~WatchClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    // Sleeps up to `ms` in `context`'s pause, which a wake cuts short.
    virtual void Pause(WatchedContext& context, unsigned ms) = 0;
};

// The steady clock and the context's own pause.
WatchClock& SteadyWatchClock();
