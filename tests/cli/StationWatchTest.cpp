// The station over a service whose answers its watcher cannot handle: the
// station says so once while it lasts, and goes on until stopped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CardPassword.h"
#include "FakeJournal.h"
#include "FakePCSC.h"
#include "MaskedCardPassword.h"
#include "Output.h"
#include "RecordSink.h"
#include "Station.h"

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
