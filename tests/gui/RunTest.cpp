// The initialization run from the main window, against the real PC/SC service
// with a virtual reader and a simulated token, the card's state read back from
// the simulator afterwards.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "RunFixture.h"

namespace {

using namespace runfixture;
using RunTest = RunFixture;

struct ValidationCase {
    const char* name;
    QString pin;  // empty: the field is left untouched
    bool ctrl;
    QString puk;  // empty: the unblock code is not used
    QString label;
    QString message;
    std::function<QWidget*(const TForm1&)> focus;
};

TEST_F(RunTest, ValidationsStopTheRunBeforeAnyCommand) {
    InsertToken("kt521");
    ShowForm();
    const QString tooShortPin = "Довжина ПІН-кода не може бути менше 4 символів";
    const QString wellKnown = "Введений ПІН-код є загальновідомим і має бути змінений";
    const QString untouched = "Значення ПІН-кода повинно бути вказане";
    const QString shortPuk = "Довжина Кода розблокування не може бути менше 4 символів";
    const QString longLabel =
        "Назва занадто довга, максимальна довжина від 16 до 32 символів в залежності від мови, "
        "яка використовується";
    const QString cyr16 = QString(16, QChar(0x0416));

    // No reader selected: the first message, Ctrl or not, and the focus stays.
    QWidget* focusBefore = form->focusWidget();
    ctrl = true;
    form->CbDev->setCurrentIndex(-1);
    form->Emission1->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Не вказано ім'я пристрою.");
    EXPECT_EQ(form->focusWidget(), focusBefore);
    form->CbDev->setCurrentIndex(0);

    const ValidationCase cases[] = {
        {"untouched pin", "", false, "", "x", untouched,
         [](const TForm1& f) -> QWidget* { return f.EdPIN; }},
        {"untouched pin with ctrl", "", true, "", "x", untouched,
         [](const TForm1& f) -> QWidget* { return f.EdPIN; }},
        {"short pin", "123", false, "", "x", tooShortPin,
         [](const TForm1& f) -> QWidget* { return f.EdPIN; }},
        {"well-known pin", "40719253", false, "", "x", wellKnown,
         [](const TForm1& f) -> QWidget* { return f.EdPIN; }},
        {"short puk", "1234", false, "123", "x", shortPuk,
         [](const TForm1& f) -> QWidget* { return f.EdPUK; }},
        {"17 cyrillic letters", "1234", false, "", cyr16 + QChar(0x0416), longLabel,
         [](const TForm1& f) -> QWidget* { return f.EdUserInfo; }},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        ctrl = c.ctrl;
        if (!c.pin.isEmpty()) {
            TypePin(c.pin);
        }
        if (!c.puk.isEmpty()) {
            form->CbUsePuk->setChecked(true);
            form->CbUsePukClick();
            form->EdPUK->setText(c.puk);
        }
        form->EdUserInfo->setText(c.label);
        QTest::mouseClick(form->BtInit, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0], c.message);
        EXPECT_EQ(form->focusWidget(), c.focus(*form));
        EXPECT_TRUE(form->firstMsg) << "no confirmation was asked";
        form->CbUsePuk->setChecked(false);
        form->CbUsePukClick();
    }
    EXPECT_EQ(Parse(token->State())["apdus"].toInt(), 0);
}

TEST_F(RunTest, CtrlSkipsTheShortAndWellKnownPinChecksAndLabelsCountInBytes) {
    InsertToken("kt521");
    ShowForm();
    const struct {
        QString pin;
        bool ctrl;
        QString label;
    } passing[] = {{"123", true, "x"},
                   {"40719253", true, "x"},
                   {"1234", false, QString(16, QChar(0x0416))},
                   {"1234", false, QString(32, QChar('L'))}};
    for (const auto& c : passing) {
        messages.clear();
        ctrl = c.ctrl;
        TypePin(c.pin);
        form->EdUserInfo->setText(c.label);
        // Passing every check leads to the confirmation: cancel it.
        bool asked = false;
        WhenModal<TConfirm1Dlg>([&](TConfirm1Dlg* dialog) {
            asked = true;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(form->BtInit, Qt::LeftButton);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    }
    EXPECT_TRUE(form->firstMsg) << "a cancelled confirmation asks again";
    EXPECT_EQ(Parse(token->State())["apdus"].toInt(), 0);
}

TEST_F(RunTest, Kt521RunWritesTheCodesShowsThemAndAsksOnlyOnce) {
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    form->CbUsePuk->setChecked(true);
    form->CbUsePukClick();
    const QString puk = form->EdPUK->text();
    form->EdUserInfo->setText("Токен відділу 7");
    PaintedTexts progress(form->LabelPrc);

    PressConfirmingAndNoting();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    ASSERT_TRUE(shownPin && shownPuk);
    EXPECT_TRUE(*shownPin == kPinText && *shownPuk == puk) << "the result dialog shows the codes";
    EXPECT_FALSE(form->firstMsg);
    ASSERT_FALSE(progress.texts.isEmpty());
    EXPECT_EQ(progress.texts.back(), "0%");
    EXPECT_EQ(progress.texts[progress.texts.size() - 2], "100%");
    EXPECT_EQ(form->ProgressBar1->value(), 2);
    EXPECT_TRUE(form->timerActive);

    QJsonObject state = Parse(token->State());
    QJsonObject pin = Key(state, "05");
    EXPECT_EQ(pin["tryCounter"].toString(), "77");
    EXPECT_TRUE(pin["value"].toString() == QString(kPinText.toLatin1().toHex().toUpper()))
        << "the PIN on the card is the one typed";
    EXPECT_EQ(Key(state, "06")["tryCounter"].toString(), "33");
    EXPECT_EQ(state["label"].toObject()["text"].toString(), "Токен відділу 7");

    // A second run asks no confirmation.
    shownPin.reset();
    bool asked = false;
    WhenModal<TConfirm1Dlg>([&](TConfirm1Dlg* dialog) {
        asked = true;
        dialog->reject();
    });
    WhenModal<TFinalDlg>([this](TFinalDlg* dialog) {
        shownPin = dialog->EdPin->text();
        dialog->OKBtn->click();
    });
    QTest::mouseClick(form->BtInit, Qt::LeftButton);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(shownPin.has_value());
}

TEST_F(RunTest, Kt522RunWithoutUnblockCodeShowsADash) {
    InsertToken("kt522");
    ShowForm();
    ASSERT_EQ(form->nkiSubtype, 522);
    TypePin(kPinText);
    PaintedTexts progress(form->LabelPrc);
    PressConfirmingAndNoting();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    ASSERT_TRUE(shownPuk.has_value());
    EXPECT_EQ(*shownPuk, "-");
    // Every counted command is shown at once, although the run keeps the
    // window from repainting itself otherwise; the display then goes back.
    // The display as it stood before the card work, then every counted command
    // at once, although the run keeps the window from repainting itself
    // otherwise; at the end it goes back.
    EXPECT_EQ(progress.texts.join(' ').toStdString(),
              "0% 8% 16% 25% 33% 41% 50% 58% 66% 75% 83% 91% 100% 0%");
    QJsonObject state = Parse(token->State());
    EXPECT_EQ(Key(state, "05")["tryCounter"].toString(), "77");
    EXPECT_EQ(Key(state, "06")["tryCounter"].toString(), "00");
}

TEST_F(RunTest, AdministrativeOptionsChangeWhatIsWritten) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("admin.key");
    {
        QFile file(keyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"));
    }
    InsertToken("kt521");
    messages.clear();
    ShowForm({"-admin", "-t14", "-cr:" + keyPath});
    ASSERT_EQ(messages.size(), 1) << "the administrative notice";
    messages.clear();
    EXPECT_FALSE(form->CbUsePuk->isEnabled());
    TypePin(kPinText);
    bool resultShown = false;
    Confirming();
    WhenModal<TFinalDlg>([&](TFinalDlg* dialog) {
        resultShown = true;
        dialog->reject();
    });
    QTest::mouseClick(form->BtInit, Qt::LeftButton);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_FALSE(resultShown);
    EXPECT_EQ(form->LabelPrc->text(), "0%");

    QJsonObject state = Parse(token->State());
    EXPECT_EQ(Key(state, "05")["tryCounter"].toString(), "EE");
    EXPECT_EQ(Key(state, "11")["tryCounter"].toString(), "EE");
    EXPECT_TRUE(Key(state, "11")["value"].toString() == "00112233445566778899AABBCCDDEEFF")
        << "the administrative key on the card is the file's";
    EXPECT_EQ(Key(state, "06")["tryCounter"].toString(), "00");
}

TEST_F(RunTest, TokenVanishingInTheRunShowsTheCardErrorAndTheWindowGoesOn) {
    InsertToken("kt521", {"--vanish-after", "6"});
    ShowForm();
    TypePin(kPinText);
    Confirming();
    QTest::mouseClick(form->BtInit, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages[0].isEmpty());
    EXPECT_NE(form->LabelPrc->text(), "0%") << "the progress stays where it stopped";
    EXPECT_EQ(form->Rdr, nullptr);
    EXPECT_TRUE(form->timerActive);
    ASSERT_TRUE(WaitUntil([&] { return form->nkiState == nsAbsent; }));
    EXPECT_FALSE(form->BtInit->isEnabled());
}

TEST_F(RunTest, F5BeforeAnyTokenWasRecognizedSendsNothing) {
    InsertToken("3B 02 14 50");
    ShowForm();
    ASSERT_EQ(form->nkiState, nsUnknown);
    TypePin(kPinText);
    Confirming();
    form->activateWindow();
    form->Emission1->trigger();  // what F5 does
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_TRUE(form->timerActive);
    EXPECT_FALSE(form->firstMsg);
}

TEST_F(RunTest, MissingCardPasswordStopsAfterTheConfirmation) {
    InsertToken("kt521");
    ShowForm();
    qunsetenv("KTINIT_CARD_PASSWORD");
    TypePin(kPinText);
    Confirming();
    QTest::mouseClick(form->BtInit, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("KTINIT_CARD_PASSWORD"));
    EXPECT_EQ(Parse(token->State())["apdus"].toInt(), 0);
}

}  // namespace
