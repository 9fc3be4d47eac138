#include "ReaderMonitor.h"

#include "ReaderList.h"

#include <chrono>

namespace {

// The list can grow between the size query and the fill; a few retries cover
// a reader being plugged in at that moment.
constexpr int kListAttempts = 3;

}  // namespace

TReaderMonitor::TReaderMonitor(pcsc::WinPCSC& pcscApi) : api(pcscApi) {}

void TReaderMonitor::Stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
        if (hCtx.Held()) {
            api.Cancel(hCtx.Get());
        }
    }
    wake.notify_all();
}

bool TReaderMonitor::EnsureContext() {
    std::lock_guard lock(mutex);
    if (hCtx.Held()) {
        return true;
    }
    if (hCtx.Establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS) {
        return false;
    }
    // A new context knows nothing of the old reader count; starting unaware
    // makes the first wait return at once when readers are present.
    pnpState = SCARD_STATE_UNAWARE;
    return true;
}

void TReaderMonitor::DropContext() {
    std::lock_guard lock(mutex);
    hCtx.Release();
}

void TReaderMonitor::Pause(unsigned timeoutMs) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return stopped.load(); });
}

LONG TReaderMonitor::WaitOnNotification(unsigned timeoutMs) {
    pcsc::ReaderState state{};
    state.szReader = kPnPNotification;
    state.dwCurrentState = pnpState;
    // Narrows the window in which a Stop() that found nothing to cancel is
    // followed by a full-length wait.
    if (stopped) {
        return SCARD_E_CANCELLED;
    }
    const LONG rc = api.GetStatusChange(hCtx.Get(), timeoutMs, &state, 1);
    // The service compares the reader count it keeps in the upper bits with the
    // one handed in, so the answer becomes the state for the next call.
    if (rc == SCARD_S_SUCCESS) {
        pnpState = state.dwEventState;
    }
    return rc;
}

std::optional<std::vector<std::string>> TReaderMonitor::ListReaders() {
    if (!EnsureContext()) {
        return std::vector<std::string>{};
    }
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        ReaderListFetch fetch = FetchReaderList(api, hCtx.Get());
        const LONG rc = fetch.result;
        if (rc == SCARD_S_SUCCESS) {
            // No names after a successful size query: the size was no list.
            return std::move(fetch.names);
        }
        if (rc == SCARD_E_NO_READERS_AVAILABLE) {
            return std::vector<std::string>{};
        }
        if (ServiceLost(rc)) {
            DropContext();
            return std::vector<std::string>{};
        }
        if (rc != SCARD_E_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void TReaderMonitor::Prime() {
    if (std::optional<std::vector<std::string>> now = ListReaders()) {
        readers = std::move(*now);
    }
}

bool TReaderMonitor::WaitForChange(unsigned timeoutMs) {
    if (stopped) {
        return false;
    }
    if (EnsureContext()) {
        const LONG rc = WaitOnNotification(timeoutMs);
        if (stopped) {
            return false;
        }
        if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) {
            // The service went away, or it cannot watch the reader set and
            // answered at once: either way the wait has to be ours, or the
            // caller's loop would spin.
            if (ServiceLost(rc)) {
                DropContext();
            }
            Pause(timeoutMs);
        }
    } else {
        Pause(timeoutMs);
    }
    if (stopped) {
        return false;
    }
    // An unreadable list (neither a list nor a lost service) keeps the last one.
    std::optional<std::vector<std::string>> now = ListReaders();
    if (stopped || !now || *now == readers) {
        return false;
    }
    readers = std::move(*now);
    return true;
}
