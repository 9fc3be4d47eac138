#pragma once
// The station's watch over the readers: one PC/SC context, a bounded wait in
// SCardGetStatusChange over every reader plus the plug-and-play notification,
// and after each wait the tokens that arrived and the readers whose token
// left.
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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PcscHandles.h"
#include "WinPCSC.h"

struct TokenArrival {
    std::string reader;
    // As the reader state gives it.
    std::vector<uint8_t> atr;
};

struct WatchEvents {
    std::vector<TokenArrival> arrivals;
    // Readers whose token left (or that left themselves).
    std::vector<std::string> departures;
};

class TokenWatcher {
  public:
    // `includePresent`: the tokens present at the first look are arrivals too.
    TokenWatcher(bool includePresent, pcsc::WinPCSC& api);
    TokenWatcher(const TokenWatcher&) = delete;
    TokenWatcher& operator=(const TokenWatcher&) = delete;

    // One look: waits at most about `timeoutMs` for a change, then tells
    // what arrived and left since the previous look. For one thread.
    WatchEvents Wait(unsigned timeoutMs);

    // Whether a look has told the state of every reader: the tokens present
    // at start are known.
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

    bool EnsureContext();
    void DropContext();
    void Pause(unsigned timeoutMs);
    // Readers known to be in this context's last list and now missing from
    // `names`: departures.
    void NoteLeavers(const std::vector<std::string>& names, WatchEvents& events);
    void Classify(const pcsc::ReaderState& state, WatchEvents& events);

    pcsc::WinPCSC& api;
    const bool includePresent;
    std::mutex mutex;  // guards the context against Wake() from another thread
    std::condition_variable wake;
    pcsc::Context context{api};
    std::atomic<bool> woken{false};
    // Counts the contexts established: a state from an earlier one was
    // counted by another life of the service.
    unsigned generation = 0;
    bool firstLook = true;
    DWORD pnpState = SCARD_STATE_UNAWARE;
    std::map<std::string, Known> known;
};
