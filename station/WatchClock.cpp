/*
 * Reads the steady clock and hands pauses to the context; one stateless instance, built on first
 * use, is shared.
 */
#include "WatchClock.h"

namespace {

class SteadyClock : public WatchClock {
  public:
    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::now();
    }
    void Pause(WatchedContext& context, unsigned ms) override { context.Pause(ms); }
};

}  // namespace

WatchClock& SteadyWatchClock() {
    static SteadyClock clock;
    return clock;
}
