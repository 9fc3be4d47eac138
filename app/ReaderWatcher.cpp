#include "ReaderWatcher.h"

namespace {
// Bounds each wait, so a service that restarts is noticed within about this time.
constexpr unsigned kWaitMs = 1000;
}  // namespace

ReaderWatcher::ReaderWatcher(pcsc::WinPCSC& api) : monitor(api) {
    // Without a baseline the first wait would compare with an empty list and
    // report every reader already plugged in as a change.
    monitor.Prime();
}

ReaderWatcher::~ReaderWatcher() {
    Stop();
}

void ReaderWatcher::Stop() {
    monitor.Stop();
    wait();
}

void ReaderWatcher::run() {
    while (!monitor.Stopped()) {
        if (monitor.WaitForChange(kWaitMs)) {
            emit ReadersChanged();
        }
    }
}
