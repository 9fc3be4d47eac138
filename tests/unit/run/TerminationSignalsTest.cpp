// Termination signals held from the kernel: the first reaches the callback
// whichever thread the kernel would have picked, later ones end the process as
// they do by default.
#include "TerminationSignals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 5s;

class TerminationSignalsTest : public testing::TestWithParam<int> {
  protected:
    // Before any thread of the test exists, so that all inherit the mask.
    void SetUp() override { TerminationSignals::BlockInEveryThread(); }
};

// Sent to the process from another thread, or already pending before the
// object existed: either way the callback gets it, once.
TEST_P(TerminationSignalsTest, FirstSignalReachesTheCallback) {
    const int signal = GetParam();
    {
        std::promise<int> got;
        TerminationSignals waiting([&](int s) { got.set_value(s); });
        std::thread([signal] { ::kill(::getpid(), signal); }).join();
        std::future<int> first = got.get_future();
        ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(first.get(), signal);
    }
    {
        ::kill(::getpid(), signal);
        std::promise<int> got;
        TerminationSignals waiting([&](int s) { got.set_value(s); });
        std::future<int> first = got.get_future();
        ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(first.get(), signal);
    }
}

// `said` goes to standard error from the hook of later signals, when given.
void SecondSignalEndsTheProcess(int signal, const char* said = nullptr) {
    std::promise<void> got;
    std::function<void(int)> onLater;
    if (said != nullptr) {
        onLater = [said](int) { ::write(STDERR_FILENO, said, std::strlen(said)); };
    }
    TerminationSignals waiting([&](int) { got.set_value(); }, onLater);
    ::kill(::getpid(), SIGTERM);
    if (got.get_future().wait_for(kBound) != std::future_status::ready) {
        ::_exit(2);
    }
    ::kill(::getpid(), signal);
    // Bound on the wait for the end; reaching it is the failure.
    std::this_thread::sleep_for(kBound);
    ::_exit(0);
}

TEST_P(TerminationSignalsTest, SecondSignalTakesItsDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int signal = GetParam();
    EXPECT_EXIT(SecondSignalEndsTheProcess(signal), testing::KilledBySignal(signal), "");
}

// The hook has its word before the end, and the end still comes.
TEST_P(TerminationSignalsTest, SecondSignalRunsItsHookFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int signal = GetParam();
    EXPECT_EXIT(SecondSignalEndsTheProcess(signal, "runs cut\n"), testing::KilledBySignal(signal),
                "runs cut");
}

// Started with the signal ignored (nohup, a shell's background job): it is
// neither taken as a request to end nor does it end the process.
void IgnoredSignalHasNoEffect(int signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(signal, &ignore, nullptr);
    TerminationSignals waiting([](int) { ::_exit(3); });
    ::kill(::getpid(), signal);
    ::kill(::getpid(), signal);
    // Bound on the wait for an effect; reaching it is the pass.
    std::this_thread::sleep_for(500ms);
    ::_exit(0);
}

TEST_P(TerminationSignalsTest, SignalIgnoredAtStartStaysIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(IgnoredSignalHasNoEffect(GetParam()), testing::ExitedWithCode(0), "");
}

// A signal the handler takes (a station's SIGHUP) is neither the first nor,
// when it comes again, a later one: the first is the next signal it leaves.
void HandledSignalCountsForNothing() {
    std::atomic<int> handled{0};
    std::promise<int> got;
    TerminationSignals waiting([&](int s) { got.set_value(s); }, {},
                               [&](int s) {
                                   if (s != SIGHUP) {
                                       return false;
                                   }
                                   ++handled;
                                   return true;
                               });
    for (int sent = 1; sent <= 2; ++sent) {
        ::kill(::getpid(), SIGHUP);
        // One at a time: two pending at once would be taken as one.
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (handled < sent) {
            if (std::chrono::steady_clock::now() > until) {
                ::_exit(2);
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ::kill(::getpid(), SIGTERM);
    std::future<int> first = got.get_future();
    if (first.wait_for(kBound) != std::future_status::ready) {
        ::_exit(3);
    }
    ::_exit(first.get() == SIGTERM ? 0 : 4);
}

TEST(TerminationSignalsHandledTest, HandledSignalCountsForNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TerminationSignals::BlockInEveryThread();
    EXPECT_EXIT(HandledSignalCountsForNothing(), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EachSignal, TerminationSignalsTest,
                         testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
