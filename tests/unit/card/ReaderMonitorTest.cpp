// TReaderMonitor on the scripted service: change reports, the waits it makes
// itself, losing and regaining the service, and Stop() from another thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "FakePCSC.h"
#include "ReaderMonitor.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The scripted service answers at once, so this bounds no test's run time
// except where the monitor has to wait on its own.
constexpr unsigned kTimeoutMs = 50;
// Long enough that only Stop() can end the wait within kStopLimit.
constexpr unsigned kForeverMs = 60000;
// A third of kForeverMs: a wait that ignored Stop() would still be blocked after 20 of its 60
// seconds, so the test fails instead of passing late.
constexpr auto kStopLimit = 20s;

// Sets the result alone and leaves the rest of the answer at its defaults. Given to SetDefault,
// the failure lasts until another default replaces it, whereas a queued answer is used up by one
// call.
FakePCSC::Answer Failure(LONG result) {
    FakePCSC::Answer answer;
    answer.result = result;
    return answer;
}

// One row of the table below: `change` is applied to the fake just before a wait, `changed` is
// what that wait must return, and `readers` is the whole list expected afterwards.
struct Step {
    const char* what;
    std::function<void(FakePCSC&)> change;
    bool changed;
    Names readers;
};

TEST(ReaderMonitor, ReportsEachChangeOfTheReaderList) {
    const std::vector<Step> steps = {
        {"no readers yet", [](FakePCSC&) {}, false, {}},
        {"first reader", [](FakePCSC& f) { f.SetReader("A", SCARD_STATE_EMPTY); }, true, {"A"}},
        {"nothing happened", [](FakePCSC&) {}, false, {"A"}},
        {"second reader",
         [](FakePCSC& f) { f.SetReader("B", SCARD_STATE_EMPTY); },
         true,
         {"A", "B"}},
        {"card inserted only",
         [](FakePCSC& f) { f.SetReader("A", SCARD_STATE_PRESENT); },
         false,
         {"A", "B"}},
        {"first reader removed", [](FakePCSC& f) { f.RemoveReader("A"); }, true, {"B"}},
        {"last reader removed", [](FakePCSC& f) { f.RemoveReader("B"); }, true, {}},
    };
    // One fake and one monitor serve all rows, so each row starts from the list the row before it
    // left. Moving or removing a row changes what the later ones must expect.
    FakePCSC fake;
    TReaderMonitor monitor(fake);
    for (const Step& step : steps) {
        step.change(fake);
        EXPECT_EQ(monitor.WaitForChange(kTimeoutMs), step.changed) << step.what;
        EXPECT_EQ(monitor.Readers(), step.readers) << step.what;
    }
    // Seven waits share one context. A monitor that connected anew for each wait would pass the
    // checks above and fail here.
    EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 1u);
}

TEST(ReaderMonitor, PrimeSetsTheListTheFirstWaitComparesWith) {
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_EMPTY);
    TReaderMonitor monitor(fake);
    monitor.Prime();
    EXPECT_EQ(monitor.Readers(), Names{"A"});
    EXPECT_EQ(fake.CountOf(PcscCall::GetStatusChange), 0u) << "priming never waits";
    // Prime() has already taken "A" into the list, so this wait finds nothing new. Without
    // priming, the first wait compares with an empty list and reports "A" as a change, as the next
    // test shows.
    EXPECT_FALSE(monitor.WaitForChange(kTimeoutMs));
    fake.SetReader("B", SCARD_STATE_EMPTY);
    EXPECT_TRUE(monitor.WaitForChange(kTimeoutMs));
}

TEST(ReaderMonitor, WaitsOnTheNotificationReaderWithTheLastState) {
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_EMPTY);
    {
        // The inner scope destroys the monitor before the transcript is read, so that its
        // ReleaseContext is part of it.
        TReaderMonitor monitor(fake);
        EXPECT_TRUE(monitor.WaitForChange(250));
        EXPECT_FALSE(monitor.WaitForChange(250));
    }
    // The reserved reader name through which PC/SC reports readers being added or removed. The raw
    // string keeps its backslashes as they are.
    const std::string pnp = R"(\\?PnP?\Notification)";
    // Each wait is one GetStatusChange followed by a listing in two steps: a size query without a
    // buffer, then the fill. The length 3 is "A", its terminator and the extra null that ends the
    // list. The second wait must pass the state from the first answer as its current state;
    // SCARD_STATE_UNAWARE again would make the service answer at once.
    const std::vector<std::string> expected = {
        "EstablishContext(scope=SCARD_SCOPE_USER)",
        "GetStatusChange(ctx=1, timeout=250, states=[{reader=\"" + pnp +
            "\" current=SCARD_STATE_UNAWARE event=SCARD_STATE_UNAWARE cbAtr=0 user=null}])",
        "ListReaders(ctx=1, groups=null, buf=null, len=0)",
        "ListReaders(ctx=1, groups=null, buf=set(00), len=3)",
        // The service's answer (one reader, changed) is handed back.
        "GetStatusChange(ctx=1, timeout=250, states=[{reader=\"" + pnp +
            "\" current=SCARD_STATE_CHANGED|0x10000 event=SCARD_STATE_UNAWARE cbAtr=0 user=null}])",
        "ListReaders(ctx=1, groups=null, buf=null, len=0)",
        "ListReaders(ctx=1, groups=null, buf=set(00), len=3)",
        "ReleaseContext(ctx=1)",
    };
    EXPECT_EQ(fake.Transcript(), expected);
}

// `script` queues ListReaders answers that take precedence over the fake's own readers. The other
// two fields are the result and the list expected from the single wait that follows.
struct ListingCase {
    const char* what;
    std::function<void(FakePCSC&)> script;
    bool changed;
    Names readers;
};

class ListingTest : public ::testing::TestWithParam<ListingCase> {};

// A listing that gives no believable list keeps the last one; a list that grew
// between the size query and the fill is asked for again.
TEST_P(ListingTest, UnreadableListKeepsTheLastOne) {
    const ListingCase& c = GetParam();
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_EMPTY);
    TReaderMonitor monitor(fake);
    monitor.Prime();
    // The real list is now A and B while the monitor knows only A. A row that expects {"A"}
    // therefore proves that the old list was kept, not that nothing had changed.
    fake.SetReader("B", SCARD_STATE_EMPTY);
    c.script(fake);

    EXPECT_EQ(monitor.WaitForChange(kTimeoutMs), c.changed) << c.what;
    EXPECT_EQ(monitor.Readers(), c.readers) << c.what;
    // Leftover answers would mean that the monitor gave up before it reached the scripted failure,
    // for example after fewer attempts than the row provides for.
    EXPECT_EQ(fake.UnusedAnswers(), 0u) << c.what;
}

// Queues the two answers of one failed attempt: the size query reports 2, then the fill finds that
// too small. Once they are used up the fake answers from its own readers, so a single pair
// followed by a retry gives A and B.
void QueueGrowingList(FakePCSC& fake) {
    fake.QueueListReaders(SCARD_S_SUCCESS, "", 2);
    fake.QueueListReaders(SCARD_E_INSUFFICIENT_BUFFER, "");
}

INSTANTIATE_TEST_SUITE_P(
    Listings, ListingTest,
    ::testing::Values(
        ListingCase{"size zero",
                    [](FakePCSC& f) { f.QueueListReaders(SCARD_S_SUCCESS, "", 0); },
                    false,
                    {"A"}},
        ListingCase{"absurd size",
                    [](FakePCSC& f) { f.QueueListReaders(SCARD_S_SUCCESS, "", 0xFFFFFFFF); },
                    false,
                    {"A"}},
        ListingCase{"fill failed",
                    [](FakePCSC& f) {
                        // The size query has to succeed for the failure to reach the fill. This
                        // error is not retried: another attempt would read A and B from the fake
                        // and report a change.
                        f.QueueListReaders(SCARD_S_SUCCESS, "", 2);
                        f.QueueListReaders(SCARD_E_NO_MEMORY, "");
                    },
                    false,
                    {"A"}},
        ListingCase{"grew once, then read", QueueGrowingList, true, {"A", "B"}},
        ListingCase{"grew at every attempt",
                    [](FakePCSC& f) {
                        // Three pairs use up every attempt the monitor makes. A fourth attempt
                        // would get the fake's real list and return true with A and B, so the row
                        // fixes the limit from both sides.
                        for (int i = 0; i < 3; ++i) {
                            QueueGrowingList(f);
                        }
                    },
                    false,
                    {"A"}},
        ListingCase{"no readers left",
                    [](FakePCSC& f) { f.QueueListReaders(SCARD_E_NO_READERS_AVAILABLE, ""); },
                    true,
                    {}}));

// `loss` is the error one call returns, and `inWait` selects whether GetStatusChange or
// ListReaders returns it.
struct LossCase {
    const char* what;
    LONG loss;
    bool inWait;  // lost while waiting, else while listing
};

class ServiceLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(ServiceLossTest, DropsTheContextAndComesBackWithANewOne) {
    const LossCase& c = GetParam();
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_PRESENT);
    TReaderMonitor monitor(fake);
    // Establishes context 1 and puts "A" in the list, so that the loss below has something to
    // drop.
    ASSERT_TRUE(monitor.WaitForChange(kTimeoutMs));

    if (c.inWait) {
        fake.QueueStatusChange(c.loss, 0);
    } else {
        fake.QueueListReaders(c.loss, "");
    }
    // Keeps the monitor from reconnecting, which makes the state without a service observable. The
    // loss itself counts as a change because the list goes from A to empty; the next wait finds it
    // still empty and returns false.
    fake.SetDefault(PcscCall::EstablishContext, Failure(SCARD_E_NO_SERVICE));
    EXPECT_TRUE(monitor.WaitForChange(kTimeoutMs)) << c.what;
    EXPECT_EQ(monitor.Readers(), Names{}) << c.what;
    EXPECT_FALSE(monitor.WaitForChange(kTimeoutMs)) << c.what;  // still away

    fake.SetDefault(PcscCall::EstablishContext, {});
    EXPECT_TRUE(monitor.WaitForChange(kTimeoutMs)) << c.what;
    EXPECT_EQ(monitor.Readers(), Names{"A"}) << c.what;

    const std::vector<PcscCallRecord> calls = fake.Calls();
    const auto released = std::find_if(calls.begin(), calls.end(), [](const PcscCallRecord& r) {
        return r.kind == PcscCall::ReleaseContext;
    });
    ASSERT_NE(released, calls.end()) << c.what;
    EXPECT_EQ(released->context, 1) << c.what;
    // After the release, waits and listings may use only context 2, and nothing more is released.
    // The monitor is still alive here, so the release at its destruction is not among the records.
    for (auto it = released + 1; it != calls.end(); ++it) {
        if (it->kind == PcscCall::GetStatusChange || it->kind == PcscCall::ListReaders) {
            EXPECT_EQ(it->context, 2) << c.what << ": " << it->ToString();
        }
        EXPECT_NE(it->kind, PcscCall::ReleaseContext) << c.what;
    }
    // The new context starts unaware of the old reader count.
    const std::vector<PcscCallRecord> waits = fake.Calls(PcscCall::GetStatusChange);
    const auto firstOnNew = std::find_if(waits.begin(), waits.end(),
                                         [](const PcscCallRecord& r) { return r.context == 2; });
    ASSERT_NE(firstOnNew, waits.end()) << c.what;
    EXPECT_EQ(firstOnNew->states.at(0).currentState, 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ServiceLossTest,
    ::testing::Values(LossCase{"service stopped during the wait", SCARD_E_NO_SERVICE, true},
                      LossCase{"connection broke during the wait", SCARD_F_COMM_ERROR, true},
                      LossCase{"service stopped during the listing", SCARD_E_NO_SERVICE, false},
                      LossCase{"connection broke during the listing", SCARD_F_COMM_ERROR, false}));

struct CalmCase {
    const char* what;
    std::function<void(FakePCSC&)> setup;
};

class CalmWaitTest : public ::testing::TestWithParam<CalmCase> {};

// When the service cannot block for the monitor, the monitor takes the
// time-out itself, so a caller looping on WaitForChange does not spin.
TEST_P(CalmWaitTest, TakesTheTimeOutItselfWhenTheServiceAnswersAtOnce) {
    const CalmCase& c = GetParam();
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_EMPTY);
    c.setup(fake);
    TReaderMonitor monitor(fake);

    // A second call shows that the pause is taken each time, not just on the first wait. The
    // scripts that queue answers hold two, one for each call.
    for (int call = 0; call < 2; ++call) {
        const auto start = std::chrono::steady_clock::now();
        monitor.WaitForChange(kTimeoutMs);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs))
            << c.what;
    }
    // Four leaves room for two attempts per call, while a loop retrying without a pause for 50 ms
    // would go far beyond it.
    EXPECT_LE(fake.CountOf(PcscCall::EstablishContext), 4u) << c.what;
    // Only a lost service costs the context.
    EXPECT_EQ(fake.CountOf(PcscCall::ReleaseContext), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Services, CalmWaitTest,
    ::testing::Values(CalmCase{"service away",
                               [](FakePCSC& f) {
                                   // A default rather than queued answers, because the number of
                                   // attempts within a wait is not fixed.
                                   f.SetDefault(PcscCall::EstablishContext,
                                                Failure(SCARD_E_NO_SERVICE));
                               }},
                      CalmCase{"no plug-and-play notification",
                               [](FakePCSC& f) {
                                   f.QueueStatusChange(SCARD_E_UNKNOWN_READER, 0);
                                   f.QueueStatusChange(SCARD_E_UNKNOWN_READER, 0);
                               }},
                      CalmCase{"wait cancelled by another client", [](FakePCSC& f) {
                                   // Nobody called Stop() on this monitor, so the cancellation
                                   // must not end the wait early.
                                   f.QueueStatusChange(SCARD_E_CANCELLED, 0);
                                   f.QueueStatusChange(SCARD_E_CANCELLED, 0);
                               }}));

TEST(ReaderMonitor, StopFromAnotherThreadCancelsTheBlockedWait) {
    FakePCSC fake;
    fake.SetReader("A", SCARD_STATE_EMPTY);
    fake.QueueStatusChangeUntilCancel();
    TReaderMonitor monitor(fake);

    // std::launch::async forces a real thread; a deferred task would not start before get(). The
    // future is declared after the monitor and is therefore destroyed first, which joins the
    // thread while the objects it refers to still exist.
    std::future<bool> waiting =
        std::async(std::launch::async, [&] { return monitor.WaitForChange(kForeverMs); });
    // Stop() must come while the call is blocked, or the test would not prove that Cancel is what
    // ends it.
    EXPECT_TRUE(fake.WaitForBlockedCall());
    monitor.Stop();
    EXPECT_EQ(waiting.wait_for(kStopLimit), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(monitor.Stopped());
    const std::vector<PcscCallRecord> cancels = fake.Calls(PcscCall::Cancel);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].context, 1);

    // Clears the record so that the check below sees only calls made after Stop(). Stopping is
    // permanent: a later wait returns false without reaching the service, even with a long
    // time-out.
    fake.ClearCalls();
    EXPECT_FALSE(monitor.WaitForChange(kForeverMs));
    EXPECT_TRUE(fake.Calls().empty());
}

TEST(ReaderMonitor, StopEndsTheWaitForAnAbsentService) {
    FakePCSC fake;
    fake.SetDefault(PcscCall::EstablishContext, Failure(SCARD_E_NO_SERVICE));
    TReaderMonitor monitor(fake);

    std::future<bool> waiting =
        std::async(std::launch::async, [&] { return monitor.WaitForChange(kForeverMs); });
    // Stop() may arrive just before or during the monitor's own pause after the failed attempt.
    // Both orders must end the wait, and neither may lead to another attempt.
    EXPECT_TRUE(fake.WaitForCalls(PcscCall::EstablishContext, 1));
    monitor.Stop();
    EXPECT_EQ(waiting.wait_for(kStopLimit), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(fake.CountOf(PcscCall::EstablishContext), 1u);
    EXPECT_EQ(fake.CountOf(PcscCall::Cancel), 0u);  // no context to cancel
}

}  // namespace
