// The station's watch on the scripted service, look by look: which readers
// saw a token arrive or leave, from presence, the event count in the upper
// bits of a reader's state, readers coming and going, and the service
// restarting.
#include "TokenWatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CountingClock.h"
#include "FakePCSC.h"
#include "ReaderList.h"
#include "TokenAtrs.h"

namespace {

// A card in the reader, after `events` insertions and removals.
DWORD WithCard(DWORD events, DWORD more = 0) {
    return (events << 16) | SCARD_STATE_PRESENT | more;
}

DWORD Empty(DWORD events) {
    return (events << 16) | SCARD_STATE_EMPTY;
}

struct Look {
    std::vector<std::string> arrivals;
    std::vector<std::string> departures;
};

Look LookOnce(TokenWatcher& watcher) {
    const WatchEvents events = watcher.Wait(0);
    Look look;
    for (const TokenArrival& arrival : events.arrivals) {
        look.arrivals.push_back(arrival.reader);
        EXPECT_EQ(arrival.atr, kAtr522) << arrival.reader;
    }
    look.departures = events.departures;
    return look;
}

using Names = std::vector<std::string>;

TEST(TokenWatcherTest, ArrivalsFromPresenceAndEventCount) {
    for (const bool includePresent : {false, true}) {
        SCOPED_TRACE(includePresent ? "with the tokens present" : "without them");
        FakePCSC service;
        service.CompareReaderStates();
        service.SetReader("A", WithCard(1), kAtr522);
        service.SetReader("B", Empty(0));
        TokenWatcher watcher(includePresent, service);
        const auto look = [&watcher] { return LookOnce(watcher); };

        EXPECT_FALSE(watcher.Looked());
        Look seen = look();
        EXPECT_TRUE(watcher.Looked());
        EXPECT_EQ(seen.arrivals, includePresent ? Names{"A"} : Names{}) << "present at start";
        EXPECT_EQ(look().arrivals, Names{}) << "nothing changed";

        service.SetReader("B", WithCard(1), kAtr522);
        EXPECT_EQ(look().arrivals, Names{"B"}) << "inserted";

        // Pulled and another put in between two looks: only the count says so.
        service.SetReader("A", WithCard(3), kAtr522);
        seen = look();
        EXPECT_EQ(seen.arrivals, Names{"A"}) << "swapped";
        EXPECT_EQ(seen.departures, Names{"A"});

        // A connection of our own changes the state bits, not the count.
        service.SetReader("A", WithCard(3, SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE), kAtr522);
        seen = look();
        EXPECT_EQ(seen.arrivals, Names{}) << "in use";
        EXPECT_EQ(seen.departures, Names{});

        service.SetReader("B", Empty(2));
        seen = look();
        EXPECT_EQ(seen.arrivals, Names{});
        EXPECT_EQ(seen.departures, Names{"B"}) << "pulled";

        service.SetReader("C", WithCard(1), kAtr522);
        EXPECT_EQ(look().arrivals, Names{"C"}) << "a reader not seen before, with a card";
    }
}

// The service shows a card before it counts its insertion, and a swapped
// card before it counts the new insertion: a look can fall between the two.
// Each row: the reader's state at start (a token present then is no
// arrival), then look by look the state and whether a token arrived.
struct CountStep {
    DWORD state;
    bool arrival;
};

struct CountCase {
    const char* name;
    DWORD atStart;
    std::vector<CountStep> looks;
};

TEST(TokenWatcherTest, AnInsertionCountedAfterItShowsIsOneArrival) {
    const std::vector<CountCase> cases = {
        {"inserted, counted a look later", Empty(2), {{WithCard(2), true}, {WithCard(3), false}}},
        {"swapped, the new card counted a look later",
         WithCard(3),
         {{WithCard(4), false}, {WithCard(5), true}, {WithCard(5), false}}},
        {"inserted and counted late, then swapped",
         Empty(2),
         {{WithCard(2), true}, {WithCard(3), false}, {WithCard(5), true}, {WithCard(5), false}}},
        {"inserted and counted late, then swapped and counted late",
         Empty(2),
         {{WithCard(2), true}, {WithCard(3), false}, {WithCard(4), true}, {WithCard(5), false}}},
        {"pulled and counted late, then inserted",
         WithCard(3),
         {{Empty(3), false}, {Empty(4), false}, {WithCard(4), true}, {WithCard(5), false}}},
        {"the count wraps", WithCard(0xFFFF), {{WithCard(0), false}, {WithCard(1), true}}},
    };
    for (const CountCase& row : cases) {
        SCOPED_TRACE(row.name);
        FakePCSC service;
        service.CompareReaderStates();
        service.SetReader("A", row.atStart, kAtr522);
        TokenWatcher watcher(false, service);
        EXPECT_EQ(LookOnce(watcher).arrivals, Names{});
        int step = 0;
        for (const CountStep& look : row.looks) {
            service.SetReader("A", look.state, kAtr522);
            EXPECT_EQ(LookOnce(watcher).arrivals, look.arrival ? Names{"A"} : Names{})
                << "look " << ++step;
        }
    }
}

// Every reader keeps its state across a restart: the new service's counts
// start afresh, and only presence is compared on the first look. A reader
// unplugged while the service runs takes its token with it.
TEST(TokenWatcherTest, ServiceRestartInitializesNothingButAReplugDoes) {
    FakePCSC fake;
    fake.CompareReaderStates();
    fake.SetReader("A", WithCard(5), kAtr522);
    fake.SetReader("B", Empty(0));
    TokenWatcher watcher(false, fake);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{});

    fake.QueueStatusChange(SCARD_E_NO_SERVICE, 0);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{});
    EXPECT_EQ(fake.CountOf(PcscCall::ReleaseContext), 1u) << "the lost context released";
    fake.SetReader("A", WithCard(1), kAtr522);
    Look seen = LookOnce(watcher);
    EXPECT_EQ(seen.arrivals, Names{}) << "restart";
    EXPECT_EQ(seen.departures, Names{});
    EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 2u);

    // The service lists the reader no more, then again with a card in it.
    fake.RemoveReader("A");
    EXPECT_EQ(LookOnce(watcher).departures, Names{"A"}) << "unplugged";
    fake.SetReader("A", WithCard(1), kAtr522);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{"A"}) << "plugged in again";

    // A service going down may list no reader before it stops answering:
    // that is no unplugging.
    fake.RemoveReader("A");
    EXPECT_EQ(LookOnce(watcher).departures, Names{"A"});
    fake.QueueListReaders(SCARD_E_NO_SERVICE, "");
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{});
    fake.SetReader("A", WithCard(1), kAtr522);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{}) << "back after the restart";
}

// The service refuses a call over more states than kMaxStatesPerWait, the
// notification counted: more readers are watched in parts, each call within
// the bound, and a token in the last of them arrives like any other.
TEST(TokenWatcherTest, NoCallAsksAboutMoreStatesThanTheServiceTakes) {
    for (const std::size_t readerCount :
         {kMaxStatesPerWait - 1, kMaxStatesPerWait, 2 * kMaxStatesPerWait + 3}) {
        SCOPED_TRACE(std::to_string(readerCount) + " readers");
        FakePCSC service;
        service.CompareReaderStates();
        Names names;
        for (std::size_t i = 0; i < readerCount; ++i) {
            names.push_back("Reader " + std::to_string(i));
            service.SetReader(names.back(), Empty(0));
        }
        TokenWatcher watcher(false, service);
        const auto asked = [&service] {
            std::set<std::string> readers;
            for (const PcscCallRecord& call : service.Calls(PcscCall::GetStatusChange)) {
                EXPECT_GT(call.states.size(), 0u);
                EXPECT_LE(call.states.size(), kMaxStatesPerWait);
                for (const ReaderStateArg& state : call.states) {
                    readers.insert(state.reader.value_or(""));
                }
            }
            service.ClearCalls();
            return readers;
        };

        EXPECT_EQ(LookOnce(watcher).arrivals, Names{});
        EXPECT_TRUE(watcher.Looked());
        std::set<std::string> expected(names.begin(), names.end());
        expected.insert(FakePCSC::kPnPReader);
        EXPECT_EQ(asked(), expected) << "every reader and the notification watched";

        service.SetReader(names.back(), WithCard(1), kAtr522);
        EXPECT_EQ(LookOnce(watcher).arrivals, Names{names.back()}) << "inserted into the last";
        asked();
    }
}

// With no reader at all, the first list is the first look: a reader that
// shows up afterwards with a token in it brings an arrival, not a token
// present at start.
TEST(TokenWatcherTest, AnEmptyFirstListCompletesTheFirstLook) {
    FakePCSC service;
    service.CompareReaderStates();
    TokenWatcher watcher(false, service);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{});
    EXPECT_TRUE(watcher.Looked()) << "no reader";

    service.SetReader("A", WithCard(1), kAtr522);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{"A"}) << "a reader plugged in with a token";
    EXPECT_TRUE(watcher.Looked());
}

// A station told which readers it serves watches those alone: another
// reader is never asked about, and its token never arrives.
TEST(TokenWatcherTest, WatchesTheServedReadersOnly) {
    FakePCSC service;
    service.CompareReaderStates();
    service.SetReader("A", Empty(0));
    service.SetReader("B", Empty(0));
    service.SetReader("C", WithCard(1), kAtr522);
    TokenWatcher watcher(true, service, {"B"});
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{});
    service.SetReader("A", WithCard(1), kAtr522);
    service.SetReader("B", WithCard(1), kAtr522);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{"B"});
    for (const PcscCallRecord& call : service.Calls(PcscCall::GetStatusChange)) {
        for (const ReaderStateArg& state : call.states) {
            EXPECT_TRUE(state.reader == "B" || state.reader == FakePCSC::kPnPReader)
                << state.reader.value_or("");
        }
    }
}

// An answer the watcher cannot handle reaches its caller, once while it
// lasts and again after a look went through; a reader gone between the list
// and the wait is no such answer.
TEST(TokenWatcherTest, AnAnswerItCannotHandleIsToldOnceWhileItLasts) {
    struct TroubleCase {
        const char* name;
        void (*queue)(FakePCSC&);
        std::optional<LONG> told;
    };
    const TroubleCase cases[] = {
        {"the wait refused",
         [](FakePCSC& service) { service.QueueStatusChange(SCARD_E_INVALID_PARAMETER, 0); },
         SCARD_E_INVALID_PARAMETER},
        {"the list refused",
         [](FakePCSC& service) { service.QueueListReaders(SCARD_F_INTERNAL_ERROR, ""); },
         SCARD_F_INTERNAL_ERROR},
        {"a reader gone before the wait",
         [](FakePCSC& service) { service.QueueStatusChange(SCARD_E_UNKNOWN_READER, 0); },
         std::nullopt},
    };
    for (const TroubleCase& row : cases) {
        SCOPED_TRACE(row.name);
        FakePCSC service;
        service.CompareReaderStates();
        service.SetReader("A", Empty(0));
        TokenWatcher watcher(false, service);
        EXPECT_EQ(watcher.Wait(0).trouble, std::nullopt);

        row.queue(service);
        row.queue(service);
        EXPECT_EQ(watcher.Wait(0).trouble, row.told);
        EXPECT_EQ(watcher.Wait(0).trouble, std::nullopt) << "told already";
        EXPECT_EQ(watcher.Wait(0).trouble, std::nullopt) << "a look went through";
        row.queue(service);
        EXPECT_EQ(watcher.Wait(0).trouble, row.told) << "back again";
    }
}

}  // namespace

// A Windows service stops when its last reader goes, and its old contexts
// answer SCARD_E_SERVICE_STOPPED (or SCARD_E_NO_SERVICE) from then on; it may
// stay away a while. Each time it comes back with a token, the token arrives
// through a new context, and the service's comings and goings are never told
// as trouble.
TEST(TokenWatcherTest, EveryTokenArrivesThroughAHundredServiceStops) {
    FakePCSC service;
    service.CompareReaderStates();
    service.SetReader("A", Empty(0));
    TokenWatcher watcher(false, service);
    EXPECT_EQ(LookOnce(watcher).arrivals, Names{});

    constexpr int kStops = 100;
    int arrivals = 0;
    for (int stop = 0; stop < kStops; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        service.StopService(stop % 2 == 0 ? SCARD_E_SERVICE_STOPPED : SCARD_E_NO_SERVICE);
        // Away for a look or two now and then.
        for (int away = 0; away < stop % 3; ++away) {
            service.QueueEstablish(SCARD_E_NO_SERVICE, 0);
        }
        for (int look = 0; look < 1 + stop % 3; ++look) {
            const WatchEvents events = watcher.Wait(0);
            EXPECT_TRUE(events.arrivals.empty());
            EXPECT_FALSE(events.trouble) << std::hex << events.trouble.value_or(0);
        }
        service.SetReader("A", WithCard(1), kAtr522);
        WatchEvents events = watcher.Wait(0);
        EXPECT_FALSE(events.trouble) << std::hex << events.trouble.value_or(0);
        if (events.arrivals.size() == 1 && events.arrivals[0].reader == "A") {
            ++arrivals;
        }
        service.SetReader("A", Empty(2));
        EXPECT_EQ(LookOnce(watcher).departures, Names{"A"});
    }
    EXPECT_EQ(arrivals, kStops) << "a token missed";
    EXPECT_EQ(service.CountOf(PcscCall::ReleaseContext), static_cast<std::size_t>(kStops))
        << "each stopped service's context released";
}

// A service whose wait answers at once with nothing new, with a time-out or
// with the states the watcher already knew (Wine's bridge does so on every
// call), gets no more than one look per kMinLookMs; a token inserted then
// still arrives at the next look.
TEST(TokenWatcherTest, AWaitAnsweringAtOnceIsPaced) {
    for (const LONG unchanged : {SCARD_E_TIMEOUT, SCARD_S_SUCCESS}) {
        SCOPED_TRACE(unchanged == SCARD_E_TIMEOUT ? "timed out at once"
                                                  : "unchanged states at once");
        FakePCSC service;
        service.CompareReaderStates(unchanged);
        service.SetReader("A", Empty(0));
        CountingClock clock;
        TokenWatcher watcher(false, service, {}, clock);

        constexpr auto kSpan = std::chrono::seconds(10);
        constexpr int kMostLooks = 10'000 / static_cast<int>(kMinLookMs) + 1;
        // Bounded, so that a watcher that never pauses fails instead of
        // looping for good.
        for (int look = 0; look < 10 * kMostLooks && clock.Spent() < kSpan; ++look) {
            EXPECT_EQ(watcher.Wait(1000).arrivals.size(), 0u);
        }
        EXPECT_GE(clock.Spent(), kSpan) << "the watcher never paused";
        EXPECT_LE(service.CountOf(PcscCall::GetStatusChange), static_cast<std::size_t>(kMostLooks));

        service.SetReader("A", WithCard(1), kAtr522);
        EXPECT_EQ(watcher.Wait(1000).arrivals.size(), 1u) << "inserted";
    }
}
