// The main window under faults of the token, the reader service and other
// PC/SC clients: each case ends with the window alive and usable and the card
// holding exactly what reached it before the fault.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RunFixture.h"

namespace {

using namespace runfixture;

class FaultTest : public RunFixture {
  protected:
    // One press of the button; answers the confirmation when it is asked and
    // the result dialog when it comes. True when the run finished.
    bool Run() {
        if (view->firstMsg()) {
            Confirming();
        }
        bool finished = false;
        answers.Next<TFinalDlg>([&](TFinalDlg* dialog) {
            finished = true;
            TFinalDlgTestAccess(*dialog).OKBtn()->click();
        });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        answers.Drop();
        return finished;
    }

    void SwapToken(const std::string& atr, const std::vector<std::string>& faults) {
        token.reset();
        ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, false));
        // Until the window has seen the reader empty, it keeps the last token's
        // model for the next one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsAbsent; }));
        InsertToken(atr, faults);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsActive; }));
    }

    // After a failed run: the box opens with the card layer's text for a token
    // that went away, the object is gone, polling is on and the next poll finds
    // the reader empty.
    void ExpectRecovered(const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
        const std::string first = messages[0].split(QStringLiteral("\r\n"))[0].toStdString();
        EXPECT_TRUE(IsTokenGoneText(first)) << first;
        EXPECT_TRUE(view->timerActive());
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsAbsent; }));
        EXPECT_FALSE(view->BtInit()->isEnabled());
    }
};

// The line under the card layer's text once a command that changes the
// carrier has gone out.
const QString kPartlyInitialized =
    QStringLiteral("Носій може бути частково ініціалізований, ініціалізацію потрібно повторити");

struct ScriptPath {
    const char* name;
    std::string atr;
    std::vector<std::string> faults;
    // The KT-521 preparation's record writes (commands 5, 7 and 9), which go
    // out whatever their answers and which a carrier refuses before the card
    // password; none on KT-522. Refused, they change nothing. One that loses
    // its answer as the token goes may have been done; those after it reach
    // no card.
    std::vector<int> preparationWrites;
    // The first write the carrier carries out: the PIN after the card
    // password (KT-521: command 12, or 13 with the probe refused), KT-522 its
    // counters (command 6).
    int firstWriting;
};

TEST_F(FaultTest, TokenVanishingAfterAnyCommandLeavesTheCardAsFarAsItGot) {
    const ScriptPath paths[] = {
        {"KT-521", "kt521", {}, {5, 7, 9}, 12},
        {"KT-521 refusing the probe", "kt521", {"--refuse-probe"}, {5, 7, 9}, 13},
        {"KT-522", "kt522", {}, {}, 6}};
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    for (const ScriptPath& path : paths) {
        SCOPED_TRACE(path.name);
        // A whole run tells how many commands this path sends.
        SwapToken(path.atr, path.faults);
        messages.clear();
        ASSERT_TRUE(Run()) << messages.join('|').toStdString();
        const int total = token->State()["apdus"].toInt();
        ASSERT_GT(total, 3);

        for (int k = 1; k < total; ++k) {
            SCOPED_TRACE("vanishing after command " + std::to_string(k));
            std::vector<std::string> faults = path.faults;
            faults.insert(faults.end(), {"--vanish-after", std::to_string(k)});
            SwapToken(path.atr, faults);
            messages.clear();
            EXPECT_FALSE(Run());
            ExpectRecovered(path.name);
            const QJsonObject state = token->State();
            EXPECT_EQ(state["apdus"].toInt(), k);
            for (const QJsonValue& write : state["writes"].toArray()) {
                EXPECT_LE(write.toObject()["apdu"].toInt(), k);
            }
            // The command the token went away on lost its answer: if it was a
            // write, it may have been done.
            if (messages.size() == 1) {
                const QStringList lines = messages[0].split(QStringLiteral("\r\n"));
                const bool lostWrite =
                    std::find(path.preparationWrites.begin(), path.preparationWrites.end(),
                              k + 1) != path.preparationWrites.end();
                if (lostWrite || k + 1 >= path.firstWriting) {
                    EXPECT_EQ(lines.size(), 2) << messages[0].toStdString();
                    EXPECT_EQ(lines.value(1).toStdString(), kPartlyInitialized.toStdString());
                } else {
                    EXPECT_EQ(lines.size(), 1) << messages[0].toStdString();
                }
            }
        }
    }
}

TEST_F(FaultTest, MuteTokenEndsTheRunWhenItDropsAndTheWindowWorksAgain) {
    InsertToken("kt521", {"--mute-after", "5", "--mute-ms", "1500"});
    ShowForm();
    TypePin(kPinText);
    EXPECT_FALSE(Run());
    ExpectRecovered("mute token");
    EXPECT_EQ(token->State()["apdus"].toInt(), 5);

    messages.clear();
    SwapToken("kt521", {});
    EXPECT_TRUE(Run()) << messages.join('|').toStdString();
    EXPECT_TRUE(messages.isEmpty());
}

struct RefusedPasswordCase {
    const char* model;
    std::string atr;
    // KT-521 writes records in its preparation, before the password; KT-522
    // writes nothing before it.
    QString message;
};

// A token that refuses the administrative password ends the run with the
// card's answer; it stays in the reader, recognized, and keeps its old PIN.
TEST_F(FaultTest, RefusedCardPasswordShowsTheCardsAnswerAndTheTokenStaysUsable) {
    const QString refused = QString::fromStdString(CardErrorText(kErrCardStatus, 0x6300));
    const RefusedPasswordCase cases[] = {
        // The preparation's records went out, and the carrier refused them.
        {"KT-521", "kt521", refused},
        {"KT-522", "kt522", refused},
    };
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    for (const RefusedPasswordCase& c : cases) {
        SCOPED_TRACE(c.model);
        SwapToken(c.atr, {"--wrong-password"});
        messages.clear();
        EXPECT_FALSE(Run());
        EXPECT_EQ(messages.join('|').toStdString(), c.message.toStdString());
        EXPECT_TRUE(view->timerActive());
        EXPECT_EQ(view->nkiState(), nsActive);
        EXPECT_TRUE(view->BtInit()->isEnabled());
        EXPECT_FALSE(KeyEntry(token->State(), "05")["value"].toString() ==
                     QString(kPinText.toLatin1().toHex().toUpper()))
            << "the refused run wrote the PIN";
    }
}

TEST_F(FaultTest, ServiceStoppingWhileIdleAndComingBack) {
    InsertToken("kt521");
    ShowForm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsActive; }));
    messages.clear();

    pcscd.Stop();
    // The poll notices first; the watcher empties the list once it has retried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsAbsent; }));
    EXPECT_FALSE(view->BtInit()->isEnabled());
    // Some polls without the service, and the watcher's empty list: no
    // message, nothing but the state.
    int ticks = 0;
    const QObject counting;  // ends the count with this test
    QObject::connect(view->Timer1(), &QTimer::timeout, &counting, [&] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3 && view->CbDev()->count() == 0; }, 10000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_TRUE(view->timerActive());

    pcscd.Start(bench::ConfigDir(bench::kReadersOne));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->CbDev()->count() == 2; }));
    EXPECT_EQ(view->CbDev()->currentText(), kReaderA0.name);
}

// A second client sends SELECT MF over and over on the same reader. Inside
// the run's transaction none of them reaches the card, or the script's
// application-relative writes would fail.
TEST_F(FaultTest, TransactionKeepsAnotherClientsCommandsOutOfTheScript) {
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread other([&] {
        bench::PcscContext context;
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (SCardConnect(context.Get(), kReaderA0.name, SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                         &protocol) != SCARD_S_SUCCESS) {
            return;
        }
        const BYTE selectMf[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
        while (!stop) {
            std::array<BYTE, 258> answer{};
            DWORD size = answer.size();
            if (SCardTransmit(card, protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0,
                              selectMf, sizeof selectMf, nullptr, answer.data(),
                              &size) == SCARD_S_SUCCESS) {
                ++answered;
            }
        }
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered > 0; }));
    const bool finished = Run();
    const int afterRun = answered;
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered > afterRun; })) << "the other client goes on";
    stop = true;
    other.join();

    EXPECT_TRUE(finished) << messages.join('|').toStdString();
    const QJsonObject state = token->State();
    EXPECT_TRUE(KeyEntry(state, "05")["value"].toString() ==
                QString(kPinText.toLatin1().toHex().toUpper()))
        << "the PIN on the card is the one typed";
    EXPECT_EQ(state["label"].toObject()["text"].toString(), view->EdUserInfo()->text());
}

// Another client holding the card for itself: the run cannot connect, tells
// why in the card layer's words, and sends nothing.
TEST_F(FaultTest, CardHeldExclusivelyByAnotherClientIsSentNothing) {
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    bench::PcscContext context;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(context.Get(), kReaderA0.name, SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
              SCARD_S_SUCCESS);
    messages.clear();
    EXPECT_FALSE(Run());
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    EXPECT_EQ(messages.join('|').toStdString(), "Sharing violation.");
    EXPECT_EQ(token->State()["apdus"].toInt(), 0);
    EXPECT_TRUE(view->timerActive());
}

}  // namespace
