// The station over a service whose answers its watcher cannot handle: the
// station says so once while it lasts, and goes on until stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CardPassword.h"
#include "CountingClock.h"
#include "FakeJournal.h"
#include "FakePCSC.h"
#include "MaskedCardPassword.h"
#include "Output.h"
#include "RecordSink.h"
#include "Station.h"
#include "TokenAtrs.h"

namespace {

TEST(StationWatchTest, AnAnswerTheWatcherCannotHandleIsSaidOnce) {
    FakePCSC service;
    service.SetReader("A", SCARD_STATE_EMPTY, {}, SCARD_E_INVALID_PARAMETER);

    const std::optional<CardPassword> password = CardPassword::FromText("31415926");
    ASSERT_TRUE(password);
    const MaskedCardPassword masked(*password);
    Output output({}, false);
    FakeJournal journal;
    RecordSink sink(output, true, journal, std::nullopt);
    Station station({}, {}, masked, sink, service);

    // Each refused wait is followed by the watcher's own pause: a few of them
    // take about a second.
    std::thread stopper([&service, &station] {
        service.WaitForCalls(PcscCall::GetStatusChange, 4);
        station.Stop();
    });
    std::vector<std::string> said;
    bool watching = false;
    const auto outcomes = station.Serve([&watching] { watching = true; },
                                        [&said](const std::string& text) { said.push_back(text); });
    stopper.join();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_FALSE(watching) << "no look went through";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], WatchTroubleText(SCARD_E_INVALID_PARAMETER));
    EXPECT_GE(service.CountOf(PcscCall::GetStatusChange), 4u);
}

}  // namespace

namespace {

// Counts the records and keeps nothing of them.
class CountingOutput : public RecordOutput {
  public:
    int Record(std::string&) override {
        ++records;
        return 0;
    }
    void Notice(const std::string& text) override {
        const std::lock_guard lock(mutex);
        notices.push_back(text);
    }
    std::atomic<int> records{0};
    std::mutex mutex;
    std::vector<std::string> notices;
};

// Waits, within a generous bound, until `done`; whether it came.
template <typename Done>
bool Eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A Windows Smart Card service stops with its last reader: the station's
// watch and the context it keeps for the reader both meet the stopped
// service (SCARD_E_SERVICE_STOPPED, or SCARD_E_NO_SERVICE) each time, and
// every token that comes with the service's return gets its run and record.
TEST(StationWatchTest, EveryTokenAfterAHundredServiceStopsIsServed) {
    FakePCSC service;
    service.CompareReaderStates();
    service.SetReader("A", (0u << 16) | SCARD_STATE_EMPTY);
    const std::optional<CardPassword> password = CardPassword::FromText("31415926");
    ASSERT_TRUE(password);
    const MaskedCardPassword masked(*password);
    CountingOutput output;
    FakeJournal journal;
    CountingClock clock;
    std::vector<RecordOutcome> outcomes;
    {
        RecordSink sink(output, true, journal, std::nullopt);
        Station station({}, {}, masked, sink, service, clock);
        std::atomic<bool> watching{false};
        std::thread serving([&] { outcomes = station.Serve([&watching] { watching = true; }); });
        EXPECT_TRUE(Eventually([&watching] { return watching.load(); }));
        const auto looks = [&service] { return service.CountOf(PcscCall::GetStatusChange); };
        // The fake answers a look as it records it: one recorded after
        // `from`, counted after a change, saw the change.
        const auto lookedSince = [&](std::size_t from) {
            return Eventually([&] { return looks() > from; });
        };

        constexpr int kStops = 100;
        DWORD events = 0;
        for (int stop = 0; stop < kStops; ++stop) {
            SCOPED_TRACE("stop " + std::to_string(stop));
            service.StopService(stop % 2 == 0 ? SCARD_E_SERVICE_STOPPED : SCARD_E_NO_SERVICE);
            service.SetReader("A", (++events << 16) | SCARD_STATE_PRESENT, kAtr522);
            if (!Eventually([&] { return output.records == stop + 1; })) {
                ADD_FAILURE() << "the token missed; " << output.records << " records";
                break;
            }
            service.SetReader("A", (++events << 16) | SCARD_STATE_EMPTY);
            if (!lookedSince(looks())) {
                ADD_FAILURE() << "no look after the token left";
                break;
            }
        }
        station.Stop();
        serving.join();
    }
    EXPECT_EQ(outcomes.size(), 100u);
    const std::lock_guard lock(output.mutex);
    EXPECT_EQ(output.notices, std::vector<std::string>{}) << "the stops told as trouble";
}

}  // namespace
