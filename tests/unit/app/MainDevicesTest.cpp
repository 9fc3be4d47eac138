// The main window's device list on the scripted service: a device change that
// is handled after the window was shown but before its first evaluation, as
// happens when the window is shown late or a reader comes at that moment.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "FakePCSC.h"
#include "MainDi.h"
#include "TForm1TestAccess.h"

namespace {

const std::vector<uint8_t> kKt521Atr = {0x3B, 0x98, 0x1F, 0x81, 0x31, 0xFE, 0x43, 0x30,
                                        0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x07, 0x5C};

TForm1::Settings ScriptedSettings(FakePCSC& fake) {
    TForm1::Settings settings;
    settings.api = &fake;
    settings.watchReaders = false;
    settings.useCommandLine = false;
    return settings;
}

struct EarlyChangeCase {
    const char* what;
    // Between the window's first showing and the refill.
    std::function<void(FakePCSC&)> change;
    std::string evaluated;  // the reader the first evaluation takes
    TNkiState state;
};

void PrintTo(const EarlyChangeCase& c, std::ostream* os) {
    *os << c.what;
}

class EarlyDeviceChangeTest : public testing::TestWithParam<EarlyChangeCase> {};

TEST_P(EarlyDeviceChangeTest, RefillKeepsThePreselectedReaderForTheFirstEvaluation) {
    const EarlyChangeCase& c = GetParam();
    FakePCSC fake;
    fake.SetReader("Reader A", SCARD_STATE_EMPTY);
    fake.SetReader("Token B", SCARD_STATE_PRESENT, kKt521Atr);
    TForm1 form(ScriptedSettings(fake));
    const TForm1TestAccess window(form);
    std::vector<QString> messages;
    form.SetMessageSink(
        [&](TForm1::MessageKind, const QString& text) { messages.push_back(text); });

    // The device change is queued ahead of the evaluation that showing posts,
    // as the watcher's notice reaches the window.
    QMetaObject::invokeMethod(&form, &TForm1::WMDeviceChange, Qt::QueuedConnection);
    form.show();
    EXPECT_FALSE(window.timerActive()) << "showing evaluates nothing itself";
    c.change(fake);
    QCoreApplication::sendPostedEvents(&form);

    EXPECT_EQ(window.ReaderName(), c.evaluated);
    EXPECT_EQ(window.nkiState(), c.state);
    EXPECT_EQ(window.BtInit()->isEnabled(), c.state == nsActive);
    EXPECT_EQ(window.CbDev()->currentText().toStdString(), c.evaluated);
    EXPECT_EQ(window.timerReader(), c.evaluated);
    EXPECT_TRUE(window.timerActive());
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EarlyDeviceChangeTest,
    testing::Values(EarlyChangeCase{"no reader came or went", [](FakePCSC&) {}, "Token B",
                                    nsActive},
                    EarlyChangeCase{"another reader came",
                                    [](FakePCSC& f) { f.SetReader("Reader C", SCARD_STATE_EMPTY); },
                                    "Token B", nsActive},
                    // A reader that is gone is not kept: nothing is selected and nothing found.
                    EarlyChangeCase{"the preselected reader went",
                                    [](FakePCSC& f) { f.RemoveReader("Token B"); }, "", nsAbsent}));

// The presence poll ticks every 300 ms. A tick only notices that the card
// went; the evaluation it posts runs once the window's events are handled.
TEST(PresencePollTest, TicksEvery300MsAndPostsTheEvaluationInsteadOfRunningIt) {
    FakePCSC fake;
    fake.SetReader("Token B", SCARD_STATE_PRESENT, kKt521Atr);
    TForm1 form(ScriptedSettings(fake));
    const TForm1TestAccess window(form);
    form.show();
    QCoreApplication::sendPostedEvents(&form);
    ASSERT_EQ(window.nkiState(), nsActive);
    EXPECT_EQ(window.Timer1()->interval(), 300);
    EXPECT_TRUE(window.Timer1()->isActive());

    fake.SetReader("Token B", SCARD_STATE_EMPTY);
    form.Timer1Timer();
    EXPECT_EQ(window.nkiState(), nsActive);
    EXPECT_TRUE(window.BtInit()->isEnabled());

    QCoreApplication::sendPostedEvents(&form);
    EXPECT_EQ(window.nkiState(), nsAbsent);
    EXPECT_FALSE(window.BtInit()->isEnabled());
}

// The window reads an ATR into a buffer exactly as large as a state query
// fills: the longest ATR it hands out is still recognized, and a longer one
// (pcsc-lite's 33 bytes), whose bytes a query does not hand out, is a card of
// another kind, both when the selection is evaluated and when the poll ticks.
TEST(PresencePollTest, LongestQueriedAtrIsRecognizedAndALongerOneIsNot) {
    const std::vector<uint8_t> kt522Marker = {0x30, 0x5A, 0x55, 0x44, 0x00, 0x00, 0x00, 0x10};
    const struct {
        std::size_t size;
        TNkiState state;
    } cases[] = {{32, nsActive}, {33, nsUnknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        // The marker at the very end of the ATR.
        std::vector<uint8_t> atr(c.size - kt522Marker.size(), 0x00);
        atr[0] = 0x3B;
        atr.insert(atr.end(), kt522Marker.begin(), kt522Marker.end());
        FakePCSC fake;
        fake.SetReader("Token B", SCARD_STATE_PRESENT, atr);
        TForm1 form(ScriptedSettings(fake));
        const TForm1TestAccess window(form);
        form.show();
        QCoreApplication::sendPostedEvents(&form);
        EXPECT_EQ(window.nkiState(), c.state);
        EXPECT_EQ(window.BtInit()->isEnabled(), c.state == nsActive);

        form.Timer1Timer();
        QCoreApplication::sendPostedEvents(&form);
        EXPECT_EQ(window.nkiState(), c.state) << "the poll saw no change";
    }
}

}  // namespace
