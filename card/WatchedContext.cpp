/*
 * Keeps one PC/SC context alive across losses of the service and lists the readers through it.
 * ListReaders() starts with Ensure(), and a lost service ends in Drop(), so the following Ensure()
 * makes a new context and raises the generation. Wake() and Stop() set their atomic flag before
 * Interrupt() takes the mutex that Pause() waits with.
 */
#include "WatchedContext.h"

#include <chrono>

#include "ReaderList.h"

namespace {

// The list can grow between the size query and the fill; a few retries cover
// a reader being plugged in at that moment.
constexpr int kListAttempts = 3;

}  // namespace

WatchedContext::WatchedContext(pcsc::WinPCSC& pcscApi) : api(pcscApi) {}

bool WatchedContext::Ensure() {
    const std::lock_guard lock(mutex);
    if (context.Held()) {
        return true;
    }
    if (context.Establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS) {
        return false;
    }
    // Raised on success only, so failed tries while the service is away leave the number as it
    // was.
    ++generation;
    return true;
}

void WatchedContext::Drop() {
    const std::lock_guard lock(mutex);
    context.Release();
}

ReaderListing WatchedContext::ListReaders() {
    ReaderListing listing;
    if (!Ensure()) {
        listing.outcome = ReaderListing::Outcome::ServiceAway;
        return listing;
    }
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        ReaderListFetch fetch = FetchReaderList(api, context.Get());
        listing.result = fetch.result;
        if (fetch.result == SCARD_S_SUCCESS) {
            if (fetch.names) {
                listing.names = std::move(*fetch.names);
                return listing;
            }
            // A successful size query that announced no list: a broken answer.
            listing.result = SCARD_F_UNKNOWN_ERROR;
            break;
        }
        // No reader is an ordinary empty list: the outcome stays Listed and `result` keeps the
        // code.
        if (fetch.result == SCARD_E_NO_READERS_AVAILABLE) {
            return listing;
        }
        if (ServiceLost(fetch.result)) {
            Drop();
            listing.outcome = ReaderListing::Outcome::ServiceAway;
            return listing;
        }
        if (fetch.result != SCARD_E_INSUFFICIENT_BUFFER) {
            break;
        }
    }
    // Also reached when the list outgrew its buffer on all three attempts.
    listing.outcome = ReaderListing::Outcome::Unreadable;
    return listing;
}

void WatchedContext::Interrupt() {
    {
        const std::lock_guard lock(mutex);
        // The mutex keeps Drop() from releasing the context between this test and the cancel.
        if (context.Held()) {
            api.Cancel(context.Get());
        }
    }
    wake.notify_all();
}

void WatchedContext::Wake() {
    woken = true;
    Interrupt();
}

void WatchedContext::Stop() {
    stopped = true;
    Interrupt();
}

void WatchedContext::Pause(unsigned timeoutMs) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [this] { return woken.load() || stopped.load(); });
    // Cleared after a timeout too; `stopped` stays set, so later pauses return at once.
    woken = false;
}
