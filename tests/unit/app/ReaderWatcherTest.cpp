// ReaderWatcher on the scripted service, with its real thread: what it posts to
// the window after its first wait, measured against the readers plugged in
// when it was created.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <functional>

#include "FakePCSC.h"
#include "ReaderWatcher.h"

namespace {

struct WatchCase {
    const char* what;
    // Between the watcher's creation and its first wait.
    std::function<void(FakePCSC&)> change;
    int posted;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.what;
}

class ReaderWatcherTest : public testing::TestWithParam<WatchCase> {};

TEST_P(ReaderWatcherTest, PostsOnlyWhenTheReaderSetDiffersFromTheOneAtCreation) {
    const WatchCase& c = GetParam();
    FakePCSC fake;
    fake.SetReader("Reader A", SCARD_STATE_EMPTY);
    // The first wait answers at once, as a live service does for a client that
    // does not know the reader count yet; the second blocks until the stop.
    fake.QueueStatusChange(SCARD_S_SUCCESS, (1u << 16) | SCARD_STATE_CHANGED);
    fake.QueueStatusChangeUntilCancel();
    // Stands in for the main window, connected as the window connects.
    QObject window;
    int delivered = 0;
    ReaderWatcher watcher(fake);
    QObject::connect(
        &watcher, &ReaderWatcher::ReadersChanged, &window, [&] { ++delivered; },
        Qt::QueuedConnection);

    c.change(fake);
    watcher.start();
    // Blocked in the second wait: the first one's listing and notice are done.
    ASSERT_TRUE(fake.WaitForBlockedCall());
    EXPECT_EQ(delivered, 0) << "delivered only by the window's own event loop";
    QCoreApplication::sendPostedEvents(&window);
    EXPECT_EQ(delivered, c.posted);

    watcher.Stop();
    EXPECT_TRUE(watcher.isFinished());
}

INSTANTIATE_TEST_SUITE_P(
    ReaderSets, ReaderWatcherTest,
    testing::Values(WatchCase{"unchanged", [](FakePCSC&) {}, 0},
                    WatchCase{"card inserted only",
                              [](FakePCSC& f) { f.SetReader("Reader A", SCARD_STATE_PRESENT); }, 0},
                    WatchCase{"reader plugged in",
                              [](FakePCSC& f) { f.SetReader("Reader B", SCARD_STATE_EMPTY); }, 1},
                    WatchCase{"reader unplugged", [](FakePCSC& f) { f.RemoveReader("Reader A"); },
                              1}));

}  // namespace
