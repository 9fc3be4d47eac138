// The device list, token recognition and presence polling of the main window,
// against the real PC/SC service with virtual readers and simulated tokens.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>

#include "Bench.h"
#include "MainDi.h"
#include "TForm1TestAccess.h"

namespace {

using bench::kReaderA0;
using bench::kReaderA1;
using bench::kReaderB0;

// Runs the main window against a service started from a reader configuration and compares its
// list, button and label with the cards simulated in those readers. A test starts the service,
// puts tokens in place, shows the window and reads its inner state through TForm1TestAccess. The
// window changes by timer and events, so tests wait with QTest::qWaitFor, which keeps the event
// loop running, before they compare. A token meant to be there from the start is awaited with
// WaitForCard before the window is shown.
class DeviceListTest : public testing::Test {
  protected:
    // The restart tests call this a second time while the window is open, to swap the set of
    // readers under it.
    void StartService(const char* config) { pcscd.Start(bench::ConfigDir(config)); }

    std::unique_ptr<TForm1> ShowForm() {
        TForm1::Settings settings;
        settings.useCommandLine = false;
        auto form = std::make_unique<TForm1>(settings);
        // Set before show(), so that a message raised while the window comes up counts too.
        // ADD_FAILURE marks the test as failed but lets it go on.
        form->SetMessageSink([](TForm1::MessageKind, const QString& text) {
            ADD_FAILURE() << "unexpected message: " << text.toStdString();
        });
        form->show();
        return form;
    }

    static QStringList Items(const TForm1TestAccess& view) {
        QStringList items;
        for (int i = 0; i < view.CbDev()->count(); ++i) {
            items << view.CbDev()->itemText(i);
        }
        return items;
    }

    static QStringList Names(std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names) {
            list << QString::fromUtf8(name);
        }
        return list;
    }

    // The operator picks a reader in the list.
    static void Choose(const TForm1TestAccess& view, const char* reader) {
        // findText gives -1 for a name that is not in the list. The ASSERT then leaves only this
        // helper, not the calling test.
        int index = view.CbDev()->findText(QString::fromUtf8(reader));
        ASSERT_GE(index, 0) << reader;
        view.CbDev()->setCurrentIndex(index);
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit view.CbDev()->activated(index);
    }

    // Asks for the running timer as well as the state, so a matching state does not count while
    // polling is off.
    static bool Evaluated(const TForm1TestAccess& view, TNkiState state) {
        return view.timerActive() && view.nkiState() == state;
    }

    // Declared first, so that the window and the tokens go before the service.
    bench::Pcscd pcscd;
};

TEST_F(DeviceListTest, ListsTheReadersInOrderAndPreselectsTheOneHoldingACard) {
    StartService(bench::kReadersOne);
    bench::TokenSim token(kReaderA1.port, "kt521");
    // Without this wait the window could fill its list before the service reports the card, and
    // would have nothing to preselect by.
    ASSERT_TRUE(bench::WaitForCard(kReaderA1.name, true));

    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    EXPECT_EQ(Items(view), Names({kReaderA0.name, kReaderA1.name}));
    // The card is in the second reader, so a window that simply took the first entry would fail
    // here.
    EXPECT_EQ(view.CbDev()->currentText(), kReaderA1.name);

    ASSERT_TRUE(QTest::qWaitFor([&] { return Evaluated(view, nsActive); }));
    EXPECT_EQ(view.nkiSubtype(), 521);
    EXPECT_EQ(view.ReaderName(), kReaderA1.name);
    EXPECT_TRUE(view.BtInit()->isEnabled());
    EXPECT_EQ(view.LabelState()->text(), "KT-521");
}

TEST_F(DeviceListTest, FollowsInsertionAndRemovalInTheSelectedReader) {
    StartService(bench::kReadersOne);
    bench::TokenSim token(kReaderA0.port, "kt521", /*inserted=*/false);
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Evaluated(view, nsAbsent); }));
    // With no card in either reader the first one is selected.
    EXPECT_EQ(view.CbDev()->currentText(), kReaderA0.name);
    EXPECT_FALSE(view.BtInit()->isEnabled());
    EXPECT_EQ(view.LabelState()->text(), "<носій не підключений>");

    token.Insert();
    ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.nkiState() == nsActive; }));
    EXPECT_EQ(view.nkiSubtype(), 521);
    EXPECT_TRUE(view.BtInit()->isEnabled());

    token.Remove();
    ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.nkiState() == nsAbsent; }));
    EXPECT_FALSE(view.BtInit()->isEnabled());
    EXPECT_EQ(view.nkiSubtype(), 521) << "the model recognized last is kept";
}

TEST_F(DeviceListTest, ChoosingAReaderEvaluatesItsCard) {
    StartService(bench::kReadersOne);
    bench::TokenSim kt522(kReaderA0.port, "kt522");
    // An ATR given as bytes instead of a model name: a card that is present but that the window
    // does not recognize.
    bench::TokenSim unknown(kReaderA1.port, "3B 02 14 50");
    ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, true));
    ASSERT_TRUE(bench::WaitForCard(kReaderA1.name, true));
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Evaluated(view, nsActive); }));
    EXPECT_EQ(view.nkiSubtype(), 522);
    EXPECT_EQ(view.LabelState()->text(), "KT-522");

    Choose(view, kReaderA1.name);
    // Checked without waiting: the choice itself has to evaluate the card, not a later poll.
    EXPECT_EQ(view.nkiState(), nsUnknown);
    // An unrecognized card leaves the last model in place, so the subtype describes the current
    // card only while the state is nsActive.
    EXPECT_EQ(view.nkiSubtype(), 522);
    EXPECT_FALSE(view.BtInit()->isEnabled());
    EXPECT_EQ(view.LabelState()->text(), "<носій не визначений>");
    // Polling has to move along with the choice, or it would go on watching the first reader.
    EXPECT_EQ(view.timerReader(), kReaderA1.name);
}

TEST_F(DeviceListTest, ComesUpWithoutTheServiceAndListsReadersWhenItStarts) {
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Evaluated(view, nsAbsent); }));
    EXPECT_EQ(view.CbDev()->count(), 0);
    EXPECT_FALSE(view.BtInit()->isEnabled());

    StartService(bench::kReadersOne);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.CbDev()->count() == 2; }));
    EXPECT_EQ(Items(view), Names({kReaderA0.name, kReaderA1.name}));
}

TEST_F(DeviceListTest, RestartWithMoreReadersRefillsTheListAndKeepsTheSelection) {
    StartService(bench::kReadersOne);
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Evaluated(view, nsAbsent); }));
    // Picks the second reader, so that a kept selection can be told from a fall back to the first
    // entry.
    Choose(view, kReaderA1.name);

    StartService(bench::kReadersTwo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.CbDev()->count() == 4; }));
    EXPECT_EQ(Items(view), QStringList(Names({kReaderA0.name, kReaderA1.name})) +
                               Names({kReaderB0.name, bench::kReaderB1.name}));
    EXPECT_EQ(view.CbDev()->currentText(), kReaderA1.name);
    EXPECT_EQ(view.ReaderName(), kReaderA1.name);
}

TEST_F(DeviceListTest, RestartWithoutTheSelectedReaderLosesIt) {
    StartService(bench::kReadersTwo);
    // The token sits in a reader that only the larger configuration has, so the restart below
    // takes away the selected reader.
    bench::TokenSim token(kReaderB0.port, "kt521");
    ASSERT_TRUE(bench::WaitForCard(kReaderB0.name, true));
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Evaluated(view, nsActive); }));
    ASSERT_EQ(view.CbDev()->currentText(), kReaderB0.name);

    StartService(bench::kReadersOne);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.CbDev()->count() == 2; }));
    // The selection becomes empty instead of moving to one of the two remaining readers, which the
    // operator did not choose.
    EXPECT_EQ(view.CbDev()->currentIndex(), -1);
    EXPECT_EQ(view.nkiState(), nsAbsent);
    // The next poll finds no card in the vanished reader and evaluates again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.BtInit()->isEnabled(); }));
    EXPECT_EQ(view.nkiState(), nsAbsent);
}

}  // namespace
