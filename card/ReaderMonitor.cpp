#include "ReaderMonitor.h"

#include "ReaderList.h"

TReaderMonitor::TReaderMonitor(pcsc::WinPCSC& pcscApi) : api(pcscApi) {}

void TReaderMonitor::Stop() {
    context.Stop();
}

LONG TReaderMonitor::WaitOnNotification(unsigned timeoutMs) {
    if (context.Generation() != pnpGeneration) {
        // A new context knows nothing of the old reader count; starting
        // unaware makes the first wait return at once when readers are
        // present.
        pnpGeneration = context.Generation();
        pnpState = SCARD_STATE_UNAWARE;
    }
    pcsc::ReaderState state{};
    state.szReader = kPnPNotification;
    state.dwCurrentState = pnpState;
    // Narrows the window in which a Stop() that found nothing to cancel is
    // followed by a full-length wait.
    if (Stopped()) {
        return SCARD_E_CANCELLED;
    }
    const LONG rc = api.GetStatusChange(context.Get(), timeoutMs, &state, 1);
    // The service compares the reader count it keeps in the upper bits with the
    // one handed in, so the answer becomes the state for the next call.
    if (rc == SCARD_S_SUCCESS) {
        pnpState = state.dwEventState;
    }
    return rc;
}

std::optional<std::vector<std::string>> TReaderMonitor::ListReaders() {
    ReaderListing listing = context.ListReaders();
    switch (listing.outcome) {
        case ReaderListing::Outcome::Listed:
            return std::move(listing.names);
        case ReaderListing::Outcome::ServiceAway:
            return std::vector<std::string>{};
        case ReaderListing::Outcome::Unreadable:
            break;
    }
    return std::nullopt;
}

void TReaderMonitor::Prime() {
    if (std::optional<std::vector<std::string>> now = ListReaders()) {
        readers = std::move(*now);
    }
}

bool TReaderMonitor::WaitForChange(unsigned timeoutMs) {
    if (Stopped()) {
        return false;
    }
    if (context.Ensure()) {
        const LONG rc = WaitOnNotification(timeoutMs);
        if (Stopped()) {
            return false;
        }
        if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) {
            // The service went away, or it cannot watch the reader set and
            // answered at once: either way the wait has to be ours, or the
            // caller's loop would spin.
            if (ServiceLost(rc)) {
                context.Drop();
            }
            context.Pause(timeoutMs);
        }
    } else {
        context.Pause(timeoutMs);
    }
    if (Stopped()) {
        return false;
    }
    // An unreadable list (neither a list nor a lost service) keeps the last one.
    std::optional<std::vector<std::string>> now = ListReaders();
    if (Stopped() || !now || *now == readers) {
        return false;
    }
    readers = std::move(*now);
    return true;
}
