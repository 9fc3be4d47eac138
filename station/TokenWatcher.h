#pragma once
// The station's watch over the readers: one PC/SC context, a bounded wait in
// SCardGetStatusChange over the readers served plus the plug-and-play
// notification, and after each wait the tokens that arrived and the readers
// whose token left. The service takes a bounded number of states in one call
// (kMaxStatesPerWait); when the readers watched are more, each part is asked
// in a call of its own without waiting, and the watcher takes the pause
// between two looks itself.
//
// A token arrives when a card shows in a reader that had none, when a reader
// that had a card shows an event count two or more beyond the one its card
// arrived with (the card was swapped between two waits: the upper 16 bits of
// a reader's event state count insertions and removals), or when a reader not
// seen before appears with a card in it. The readers holding a card at the
// first look are the tokens present at start.
//
// The service shows a card before it counts its insertion: a look may find
// the card with the count of the empty reader, and the next one the same card
// with the count one higher. One step is never a swap on its own (a swap is a
// removal and an insertion), so a card is taken for new only two steps on.
//
// When the service stops or restarts, the context is dropped and established
// anew, calmly while the service is away; each reader keeps its last known
// state, and the first look through the new context compares only whether a
// card is there (the new service counts events afresh), so a restart alone
// makes no arrival. A reader that leaves the list while the service runs (a
// USB token pulled) takes its token with it: when it comes back with a card,
// that is an arrival.
//
// A look that comes back with nothing to tell sooner than its time-out, and
// sooner than kMinLookMs, is followed by the rest of that pause: a service
// whose wait answers at once (Wine's bridge to pcsc-lite answers every wait
// so) never makes the watcher spin, and an insertion is still seen within a
// fraction of a second. A wake, and the loss of a service that had served
// the context, are followed by the next look at once.
//
// An answer the watcher has no way to handle (neither a change, a time-out,
// a lost service nor a reader gone between the list and the wait) is told to
// the caller once, and again only after a look went through in between.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "WatchClock.h"
#include "WatchedContext.h"
#include "WinPCSC.h"

// The shortest time between the starts of two looks with nothing to tell.
inline constexpr unsigned kMinLookMs = 200;

struct TokenArrival {
    std::string reader;
    // As the reader state gives it.
    std::vector<uint8_t> atr;
};

struct WatchEvents {
    std::vector<TokenArrival> arrivals;
    // Readers whose token left (or that left themselves).
    std::vector<std::string> departures;
    // The service's answer that kept this look from going through, when the
    // watcher cannot handle it and did not tell it on an earlier look.
    std::optional<LONG> trouble;
};

class TokenWatcher {
  public:
    // `includePresent`: the tokens present at the first look are arrivals too.
    // `served`: the readers watched; empty: every reader.
    TokenWatcher(bool includePresent, pcsc::WinPCSC& api, std::vector<std::string> served = {},
                 WatchClock& clock = SteadyWatchClock());
    TokenWatcher(const TokenWatcher&) = delete;
    TokenWatcher& operator=(const TokenWatcher&) = delete;

    // One look: waits at most about `timeoutMs` for a change, then tells
    // what arrived and left since the previous look. For one thread.
    WatchEvents Wait(unsigned timeoutMs);

    // Whether a look has told the state of every reader listed (or listed
    // none): the tokens present at start are known.
    bool Looked() const { return !firstLook; }

    // Callable from any thread: the wait in progress (or else the next one)
    // returns soon, so that its caller can look at what else changed.
    void Wake();

  private:
    struct Known {
        // The last event state, without SCARD_STATE_CHANGED.
        DWORD state = 0;
        // The event count the card in the reader arrived with (or was first
        // seen with); the count of the last state when the reader is empty.
        DWORD arrivalCount = 0;
        // The context that gave it (see generation).
        unsigned generation = 0;
        // Set when the reader left the list of the context numbered so.
        std::optional<unsigned> leftIn;
    };

    // One look, unpaced; sets `atOnce` when the next look is due at once: a
    // Wake() cut this one short, or the service that served the context
    // was lost.
    WatchEvents LookOnce(unsigned timeoutMs, bool& atOnce);
    void Pause(unsigned ms);
    // Whether `name`'s known state is one this context gave.
    bool Current(const std::string& name) const;
    // The listed readers this watcher serves.
    std::vector<std::string> Watched(std::vector<std::string> listed) const;
    // One call over states[from, to) (the readers first, the notification
    // last); on a change, classifies what it answered.
    LONG Ask(std::vector<pcsc::ReaderState>& states, std::size_t from, std::size_t to,
             std::size_t readerCount, unsigned timeoutMs, WatchEvents& events);
    // Asks about every state, in parts the service takes.
    LONG Look(std::vector<pcsc::ReaderState>& states, std::size_t readerCount, unsigned timeoutMs,
              WatchEvents& events);
    void Trouble(LONG rc, WatchEvents& events);
    // Readers known to be in this context's last list and now missing from
    // `names`: departures.
    void NoteLeavers(const std::vector<std::string>& names, WatchEvents& events);
    void Classify(const pcsc::ReaderState& state, WatchEvents& events);

    pcsc::WinPCSC& api;
    const bool includePresent;
    const std::vector<std::string> served;
    WatchClock& clock;
    WatchedContext context{api};
    // The context generation the last list came from.
    unsigned generation = 0;
    bool firstLook = true;
    // Whether a look through this context went through.
    bool contextServed = false;
    DWORD pnpState = SCARD_STATE_UNAWARE;
    // The trouble told and not yet followed by a look that went through.
    std::optional<LONG> troubleTold;
    std::map<std::string, Known> known;
};
