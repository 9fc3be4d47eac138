#pragma once
// A watcher's clock for tests: its pauses take no time and only count, so
// that a test counts looks over a span of time, or runs a station's looks as
// fast as the scripted service answers them. For the watching thread alone.

#include <chrono>
#include <thread>

#include "WatchClock.h"

class CountingClock : public WatchClock {
  public:
    std::chrono::steady_clock::time_point Now() override { return now; }
    void Pause(WatchedContext& context, unsigned ms) override {
        context.TakeWake();
        now += std::chrono::milliseconds(ms);
        // Another thread of the test may be waiting to change the service.
        std::this_thread::yield();
    }
    std::chrono::steady_clock::duration Spent() const { return now - start; }

  private:
    const std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point now{};
};
