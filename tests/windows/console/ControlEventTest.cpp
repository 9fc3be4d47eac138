// The console's control events reach the same rules as the POSIX signals:
// the first one tells, a later one ends; a close ends at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "TerminationSignals.h"

namespace {

// What the callbacks and the end saw, in order: "first 2", "later 15", "end 15".
struct Seen {
    std::vector<std::string> calls;
    void Add(const char* what, int signal) {
        calls.push_back(std::string(what) + " " + std::to_string(signal));
    }
};

bool Deliver(DWORD event, Seen& seen) {
    return TerminationSignals::OnConsoleEvent(event,
                                              [&seen](int signal) { seen.Add("end", signal); });
}

TerminationSignals Watching(Seen& seen, bool handlesInterrupt = false) {
    return TerminationSignals(
        [&seen](int signal) { seen.Add("first", signal); },
        [&seen](int signal) { seen.Add("later", signal); },
        [handlesInterrupt](int signal) { return handlesInterrupt && signal == SIGINT; });
}

using Calls = std::vector<std::string>;

TEST(ControlEventTest, FirstEventTellsAndALaterOneEnds) {
    Seen seen;
    const TerminationSignals signals = Watching(seen);
    EXPECT_TRUE(Deliver(CTRL_C_EVENT, seen));
    EXPECT_EQ(seen.calls, (Calls{"first 2"}));
    EXPECT_TRUE(Deliver(CTRL_BREAK_EVENT, seen));
    EXPECT_EQ(seen.calls, (Calls{"first 2", "later 15", "end 15"}));
}

TEST(ControlEventTest, BreakIsATerminationRequest) {
    Seen seen;
    const TerminationSignals signals = Watching(seen);
    EXPECT_TRUE(Deliver(CTRL_BREAK_EVENT, seen));
    EXPECT_TRUE(Deliver(CTRL_C_EVENT, seen));
    EXPECT_EQ(seen.calls, (Calls{"first 15", "later 2", "end 2"}));
}

// The system ends the process soon after these whatever the handler does:
// what a second signal does comes at once, as the first event.
TEST(ControlEventTest, CloseLogoffAndShutdownEndAtOnce) {
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        Seen seen;
        const TerminationSignals signals = Watching(seen);
        EXPECT_TRUE(Deliver(event, seen));
        EXPECT_EQ(seen.calls, (Calls{"later 15", "end 15"}));
    }
}

TEST(ControlEventTest, AnEventTakenByHandlesIsNeitherFirstNorLater) {
    Seen seen;
    const TerminationSignals signals = Watching(seen, true);
    EXPECT_TRUE(Deliver(CTRL_C_EVENT, seen));
    EXPECT_TRUE(Deliver(CTRL_C_EVENT, seen));
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_TRUE(Deliver(CTRL_BREAK_EVENT, seen));
    EXPECT_EQ(seen.calls, (Calls{"first 15"}));
}

// Left to the default handler, which ends the process: before the object
// exists, after it is gone, and for an event that is no request to end.
TEST(ControlEventTest, WithoutAnObjectTheDefaultHandlerDecides) {
    Seen seen;
    EXPECT_FALSE(Deliver(CTRL_C_EVENT, seen));
    {
        const TerminationSignals signals = Watching(seen);
        EXPECT_FALSE(Deliver(7, seen));
    }
    EXPECT_FALSE(Deliver(CTRL_CLOSE_EVENT, seen));
    EXPECT_TRUE(seen.calls.empty());
}

// The default handler's exit status, as a shell or a service manager sees it.
TEST(ControlEventTest, EndAsByDefaultExitsAsCtrlCDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TerminationSignals::EndAsByDefault(SIGINT),
                testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
}

}  // namespace
