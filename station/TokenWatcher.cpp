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

TokenWatcher::TokenWatcher(bool includePresent, pcsc::WinPCSC& pcscApi,
                           std::vector<std::string> served, WatchClock& clock)
    : api(pcscApi), includePresent(includePresent), served(std::move(served)), clock(clock) {}

void TokenWatcher::Pause(unsigned ms) {
    clock.Pause(context, ms);
}

void TokenWatcher::Wake() {
    context.Wake();
}

bool TokenWatcher::Current(const std::string& name) const {
    const auto it = known.find(name);
    return it != known.end() && it->second.generation == generation &&
           it->second.leftIn != generation;
}

std::vector<std::string> TokenWatcher::Watched(std::vector<std::string> listed) const {
    if (!served.empty()) {
        std::erase_if(listed, [this](const std::string& name) {
            return std::find(served.begin(), served.end(), name) == served.end();
        });
    }
    return listed;
}

void TokenWatcher::Trouble(LONG rc, WatchEvents& events) {
    if (troubleTold != rc) {
        troubleTold = rc;
        events.trouble = rc;
    }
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

LONG TokenWatcher::Ask(std::vector<pcsc::ReaderState>& states, std::size_t from, std::size_t to,
                       std::size_t readerCount, unsigned timeoutMs, WatchEvents& events) {
    const LONG rc = api.GetStatusChange(context.Get(), timeoutMs, states.data() + from,
                                        static_cast<DWORD>(to - from));
    if (rc != SCARD_S_SUCCESS) {
        return rc;
    }
    for (std::size_t i = from; i < to; ++i) {
        if (i < readerCount) {
            Classify(states[i], events);
        } else {
            pnpState = states[i].dwEventState;
        }
    }
    return rc;
}

LONG TokenWatcher::Look(std::vector<pcsc::ReaderState>& states, std::size_t readerCount,
                        unsigned timeoutMs, WatchEvents& events) {
    if (states.size() <= kMaxStatesPerWait) {
        return Ask(states, 0, states.size(), readerCount, timeoutMs, events);
    }
    // One blocking call per part would leave the other parts unwatched for
    // its length: each part answers at once, and the pause is Wait's.
    LONG rc = SCARD_E_TIMEOUT;
    for (std::size_t from = 0; from < states.size(); from += kMaxStatesPerWait) {
        const std::size_t to = std::min(states.size(), from + kMaxStatesPerWait);
        const LONG part = Ask(states, from, to, readerCount, 0, events);
        if (part != SCARD_S_SUCCESS && part != SCARD_E_TIMEOUT) {
            return part;
        }
        if (part == SCARD_S_SUCCESS) {
            rc = SCARD_S_SUCCESS;
        }
    }
    return rc;
}

WatchEvents TokenWatcher::Wait(unsigned timeoutMs) {
    const auto started = clock.Now();
    bool atOnce = false;
    WatchEvents events = LookOnce(timeoutMs, atOnce);
    if (!atOnce && events.arrivals.empty() && events.departures.empty()) {
        const auto least = std::chrono::milliseconds(std::min(timeoutMs, kMinLookMs));
        const auto spent = clock.Now() - started;
        if (spent < least) {
            Pause(static_cast<unsigned>(
                std::chrono::ceil<std::chrono::milliseconds>(least - spent).count()));
        }
    }
    return events;
}

WatchEvents TokenWatcher::LookOnce(unsigned timeoutMs, bool& atOnce) {
    WatchEvents events;
    if (!context.Ensure()) {
        Pause(timeoutMs);
        return events;
    }
    if (context.Generation() != generation) {
        generation = context.Generation();
        contextServed = false;
        // A new context knows nothing of the reader count: the first wait
        // answers at once.
        pnpState = SCARD_STATE_UNAWARE;
    }
    const ReaderListing listing = context.ListReaders();
    if (listing.outcome == ReaderListing::Outcome::ServiceAway) {
        atOnce = contextServed;
        return events;
    }
    if (listing.outcome == ReaderListing::Outcome::Unreadable) {
        // Look again later, not at once.
        Trouble(listing.result, events);
        Pause(timeoutMs);
        return events;
    }
    const std::vector<std::string> names = Watched(listing.names);
    NoteLeavers(names, events);
    if (firstLook && names.empty()) {
        // No reader to tell of: whatever shows up from now on arrives.
        firstLook = false;
        return events;
    }

    std::vector<pcsc::ReaderState> states(names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i].szReader = names[i].c_str();
        // A state this context gave is what the service compares with; any
        // other is asked for at once.
        states[i].dwCurrentState = Current(names[i]) ? known[names[i]].state : SCARD_STATE_UNAWARE;
    }
    states.back().szReader = kPnPNotification;
    states.back().dwCurrentState = pnpState;

    // A Wake() since the last wait: its caller has something to look at now.
    if (context.TakeWake()) {
        atOnce = true;
        return events;
    }
    const LONG rc = Look(states, names.size(), timeoutMs, events);
    if (rc == SCARD_S_SUCCESS || rc == SCARD_E_TIMEOUT) {
        troubleTold.reset();
        contextServed = true;
        if (std::all_of(names.begin(), names.end(),
                        [this](const std::string& name) { return Current(name); })) {
            firstLook = false;
        }
    } else if (rc == SCARD_E_CANCELLED) {
        atOnce = context.TakeWake() || context.Stopped();
    } else if (ServiceLost(rc)) {
        // A service that served this context and stopped or restarted is
        // looked for again at once; one that loses each new context at once
        // gets the pause.
        atOnce = contextServed;
        context.Drop();
    } else {
        // A reader gone between the list and the wait: the next list tells.
        // Anything else the caller hears of.
        if (rc != SCARD_E_UNKNOWN_READER && rc != SCARD_E_READER_UNAVAILABLE) {
            Trouble(rc, events);
        }
        // An answer at once: Wait's pause keeps the caller from spinning.
    }
    return events;
}
