#include "TokenWatcher.h"

#include <algorithm>
#include <chrono>

#include "ReaderList.h"

namespace {

bool Present(DWORD state) {
    return (state & SCARD_STATE_PRESENT) != 0;
}

// The event count the service keeps in the upper 16 bits.
DWORD EventCount(DWORD state) {
    return state >> 16;
}

// How many events the service counted from `from` to `to`; the count wraps
// at 16 bits.
DWORD EventsBetween(DWORD from, DWORD to) {
    return (to - from) & 0xFFFF;
}

}  // namespace

TokenWatcher::TokenWatcher(bool includePresent, pcsc::WinPCSC& pcscApi)
    : api(pcscApi), includePresent(includePresent) {}

void TokenWatcher::Wake() {
    {
        const std::lock_guard lock(mutex);
        woken = true;
        if (context.Held()) {
            api.Cancel(context.Get());
        }
    }
    wake.notify_all();
}

bool TokenWatcher::EnsureContext() {
    const std::lock_guard lock(mutex);
    if (context.Held()) {
        return true;
    }
    if (context.Establish(SCARD_SCOPE_USER) != SCARD_S_SUCCESS) {
        return false;
    }
    ++generation;
    // A new context knows nothing of the reader count: the first wait
    // answers at once.
    pnpState = SCARD_STATE_UNAWARE;
    return true;
}

void TokenWatcher::DropContext() {
    const std::lock_guard lock(mutex);
    context.Release();
}

void TokenWatcher::Pause(unsigned timeoutMs) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken.load(); });
    woken = false;
}

void TokenWatcher::NoteLeavers(const std::vector<std::string>& names, WatchEvents& events) {
    for (auto& [name, reader] : known) {
        if (reader.generation != generation || reader.leftIn == generation ||
            std::find(names.begin(), names.end(), name) != names.end()) {
            continue;
        }
        // Gone while the service runs: unplugged, and its token with it. A
        // reader missing after a restart is only not back yet.
        reader.leftIn = generation;
        events.departures.push_back(name);
    }
}

void TokenWatcher::Classify(const pcsc::ReaderState& state, WatchEvents& events) {
    const DWORD now = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    if ((now & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0) {
        // Left between the list and the wait: the next list tells.
        return;
    }
    const std::string name = state.szReader;
    const auto it = known.find(name);
    bool arrived = false;
    if (it == known.end()) {
        arrived = Present(now) && (!firstLook || includePresent);
    } else if (it->second.leftIn == generation) {
        // Plugged in again while the service ran: whatever it holds is new.
        arrived = Present(now);
    } else if (it->second.generation != generation) {
        // The first look after a restart: the counts are the new service's.
        arrived = Present(now) && !Present(it->second.state);
    } else {
        arrived = Present(now) && (!Present(it->second.state) ||
                                   EventsBetween(it->second.arrivalCount, EventCount(now)) >= 2);
    }
    if (it != known.end() && it->second.leftIn != generation && Present(it->second.state) &&
        (!Present(now) || arrived)) {
        events.departures.push_back(name);
    }
    if (arrived) {
        const DWORD size = std::min<DWORD>(state.cbAtr, sizeof(state.rgbAtr));
        events.arrivals.push_back({name, std::vector<uint8_t>(state.rgbAtr, state.rgbAtr + size)});
    }
    // A card that stays keeps the count it arrived with: the insertion
    // counted after the card showed is no new card. A new service's count
    // starts afresh.
    const bool sameCard = it != known.end() && it->second.generation == generation &&
                          it->second.leftIn != generation && Present(it->second.state) &&
                          Present(now) && !arrived;
    known[name] =
        Known{now, sameCard ? it->second.arrivalCount : EventCount(now), generation, std::nullopt};
}

WatchEvents TokenWatcher::Wait(unsigned timeoutMs) {
    WatchEvents events;
    if (!EnsureContext()) {
        Pause(timeoutMs);
        return events;
    }
    const ReaderListFetch list = FetchReaderList(api, context.Get());
    if (ServiceLost(list.result)) {
        DropContext();
        return events;
    }
    std::vector<std::string> names;
    if (list.result == SCARD_S_SUCCESS && list.names) {
        names = *list.names;
    } else if (list.result != SCARD_E_NO_READERS_AVAILABLE) {
        // Neither a list nor a lost service: look again later, not at once.
        Pause(timeoutMs);
        return events;
    }
    NoteLeavers(names, events);

    std::vector<pcsc::ReaderState> states(names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i].szReader = names[i].c_str();
        // A state this context gave is what the service compares with; any
        // other is asked for at once.
        const auto it = known.find(names[i]);
        const bool current = it != known.end() && it->second.generation == generation &&
                             it->second.leftIn != generation;
        states[i].dwCurrentState = current ? it->second.state : SCARD_STATE_UNAWARE;
    }
    states.back().szReader = kPnPNotification;
    states.back().dwCurrentState = pnpState;

    // A Wake() since the last wait: its caller has something to look at now.
    if (woken.exchange(false)) {
        return events;
    }
    const LONG rc = api.GetStatusChange(context.Get(), timeoutMs, states.data(),
                                        static_cast<DWORD>(states.size()));
    if (rc == SCARD_S_SUCCESS) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            Classify(states[i], events);
        }
        pnpState = states.back().dwEventState;
        firstLook = false;
    } else if (rc == SCARD_E_CANCELLED) {
        woken = false;
    } else if (ServiceLost(rc)) {
        DropContext();
    } else if (rc != SCARD_E_TIMEOUT) {
        // An answer at once that is no change (a reader gone between the list
        // and the wait): the wait has to be ours, or the caller would spin.
        Pause(std::min(timeoutMs, 200u));
    }
    return events;
}
