// The initialization run from the main window, against the real PC/SC service
// with a virtual reader and a simulated token, the card's state read back from
// the simulator afterwards.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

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
    const char* focus;  // the control that gets the focus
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
    view->CbDev()->setCurrentIndex(-1);
    view->Emission1()->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Не вказано ім'я пристрою.");
    EXPECT_EQ(form->focusWidget(), focusBefore);
    view->CbDev()->setCurrentIndex(0);

    // The untouched rows first: typing clears the placeholder for good.
    const ValidationCase cases[] = {
        {"untouched pin", "", false, "", "x", untouched, "EdPIN"},
        {"untouched pin with ctrl", "", true, "", "x", untouched, "EdPIN"},
        {"untouched pin and short puk", "", false, "123", "x", untouched, "EdPIN"},
        {"short pin", "123", false, "", "x", tooShortPin, "EdPIN"},
        {"well-known pin", "40719253", false, "", "x", wellKnown, "EdPIN"},
        {"short puk", "1234", false, "123", "x", shortPuk, "EdPUK"},
        {"17 cyrillic letters", "1234", false, "", cyr16 + QChar(0x0416), longLabel, "EdUserInfo"},
        // 32 characters, 33 bytes: the limit counts bytes, not characters.
        {"one cyrillic and 31 latin letters", "1234", false, "", QChar(0x0416) + QString(31, 'L'),
         longLabel, "EdUserInfo"},
        {"short puk and long label", "1234", false, "123", cyr16 + QChar(0x0416), shortPuk,
         "EdPUK"},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        ctrl = c.ctrl;
        if (!c.pin.isEmpty()) {
            TypePin(c.pin);
        }
        if (!c.puk.isEmpty()) {
            view->CbUsePuk()->setChecked(true);
            form->CbUsePukClick();
            view->EdPUK()->setText(c.puk);
        }
        view->EdUserInfo()->setText(c.label);
        // Entries let through lead to the confirmation: cancel it.
        answers.Next<TConfirm1Dlg>([](TConfirm1Dlg* dialog) { dialog->reject(); });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        answers.Drop();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].toStdString(), c.message.toStdString());
        EXPECT_EQ(form->focusWidget(), view->Control<QWidget>(c.focus));
        EXPECT_TRUE(view->firstMsg()) << "no confirmation was asked";
        view->CbUsePuk()->setChecked(false);
        form->CbUsePukClick();
    }
    EXPECT_EQ(token->State()["apdus"].toInt(), 0);
}

TEST_F(RunTest, CtrlSkipsTheShortCodeAndWellKnownPinChecksAndLabelsCountInBytes) {
    InsertToken("kt521");
    ShowForm();
    const struct {
        QString pin;
        bool ctrl;
        QString puk;  // empty: the unblock code is not used
        QString label;
    } passing[] = {{"123", true, "", "x"},
                   {"40719253", true, "", "x"},
                   {"1234", true, "123", "x"},
                   {"1234", false, "", QString(16, QChar(0x0416))},
                   {"1234", false, "", QString(32, QChar('L'))}};
    for (const auto& c : passing) {
        messages.clear();
        ctrl = c.ctrl;
        TypePin(c.pin);
        view->CbUsePuk()->setChecked(!c.puk.isEmpty());
        form->CbUsePukClick();
        if (!c.puk.isEmpty()) {
            view->EdPUK()->setText(c.puk);
        }
        view->EdUserInfo()->setText(c.label);
        // Passing every check leads to the confirmation: cancel it.
        bool asked = false;
        answers.Next<TConfirm1Dlg>([&](TConfirm1Dlg* dialog) {
            asked = true;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    }
    EXPECT_TRUE(view->firstMsg()) << "a cancelled confirmation asks again";
    EXPECT_EQ(token->State()["apdus"].toInt(), 0);
}

// Puts `text` into `field` as the operator's Ctrl+V does, over what it held.
void Paste(QLineEdit* field, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(field->text() == text.left(field->maxLength())) << "the paste arrived";
}

struct PasteCase {
    const char* name;
    const char* field;  // the control pasted into
    QString pasted;
    bool ctrl;
    QString message;  // the message after the paste; the focus then goes to the field
};

// The card takes a code as one byte per character and the label as UTF-8:
// what the operator sees must be what those bytes say. A paste that would
// put other bytes on the card, or invisible ones, is refused before any
// command, whatever Ctrl says.
TEST_F(RunTest, PastesTheCardCannotHoldAsShownAreRefusedAndPrintableOnesArriveByteForByte) {
    InsertToken("kt521");
    ShowForm();
    const QString pinChars =
        "ПІН-код може містити лише латинські літери, цифри, пробіл та інші символи англійської "
        "розкладки клавіатури";
    const QString pukChars =
        "Код розблокування може містити лише латинські літери, цифри, пробіл та інші символи "
        "англійської розкладки клавіатури";
    const QString pinSpaces = "ПІН-код не може починатися або закінчуватися пробілом";
    const QString pukSpaces = "Код розблокування не може починатися або закінчуватися пробілом";
    const QString labelHidden = "Назва не може містити керівних або невидимих символів";
    const QChar nul(0);
    const QChar rlo(0x202E);                                // shows what follows it reversed
    const QString tagA = QString::fromUcs4(U"\U000E0041");  // invisible, beyond U+FFFF
    const PasteCase refused[] = {
        {"cyrillic pin cut inside its bytes", "EdPIN", "пароль12", false, pinChars},
        {"pin ending in half a character", "EdPIN", "1234567п", false, pinChars},
        {"pin shown reversed", "EdPIN", rlo + QString("4321"), false, pinChars},
        {"pin with nul", "EdPIN", QString("12") + nul + "34", false, pinChars},
        {"pin with del", "EdPIN", "1234\x7f", false, pinChars},
        {"pin with tab", "EdPIN", "12\t34", false, pinChars},
        {"ctrl held", "EdPIN", "пароль12", true, pinChars},
        // A space at an end cannot be seen in the field or in the result.
        {"pin with a space before", "EdPIN", " 1234", false, pinSpaces},
        {"pin with a space after", "EdPIN", "1234 ", false, pinSpaces},
        {"pin with spaces around", "EdPIN", " 1234  ", false, pinSpaces},
        {"pin with a space before, ctrl held", "EdPIN", " 1234", true, pinSpaces},
        {"cyrillic unblock code", "EdPUK", "1234567п", false, pukChars},
        {"unblock code with nul", "EdPUK", QString("1234") + nul + "567", false, pukChars},
        {"unblock code with a space before", "EdPUK", " 1234", false, pukSpaces},
        {"unblock code with a space after", "EdPUK", "1234 ", false, pukSpaces},
        {"unblock code with spaces around, ctrl held", "EdPUK", " 1234  ", true, pukSpaces},
        {"label with nul", "EdUserInfo", QString("Відділ") + nul + "7", false, labelHidden},
        {"label with tab", "EdUserInfo", "Відділ\t7", false, labelHidden},
        {"label with a c1 control", "EdUserInfo", QString("Відділ") + QChar(0x85), false,
         labelHidden},
        {"label shown reversed", "EdUserInfo", rlo + QString("7 ліддіВ"), false, labelHidden},
        {"label with a zero width space", "EdUserInfo", QString("AB") + QChar(0x200B) + "CD", false,
         labelHidden},
        {"label with a byte order mark", "EdUserInfo", QChar(0xFEFF) + QString("ABCD"), false,
         labelHidden},
        {"label with a tag character", "EdUserInfo", "AB" + tagA + "CD", false, labelHidden},
    };
    for (const PasteCase& c : refused) {
        SCOPED_TRACE(c.name);
        messages.clear();
        ctrl = c.ctrl;
        TypePin(kPinText);
        view->EdUserInfo()->setText("x");
        view->CbUsePuk()->setChecked(view->Control<QLineEdit>(c.field) == view->EdPUK());
        form->CbUsePukClick();
        Paste(view->Control<QLineEdit>(c.field), c.pasted);
        // Should the run go on, it ends instead of waiting for an answer.
        Confirming();
        answers.Next<TFinalDlg>(
            [](TFinalDlg* dialog) { TFinalDlgTestAccess(*dialog).OKBtn()->click(); });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        answers.Drop();
        EXPECT_EQ(messages.join('|').toStdString(), c.message.toStdString());
        EXPECT_EQ(form->focusWidget(), view->Control<QLineEdit>(c.field));
        EXPECT_EQ(token->State()["apdus"].toInt(), 0) << "the card was touched";
    }
    EXPECT_TRUE(view->firstMsg()) << "no confirmation was asked";

    // The new checks come after the six of before: a short unblock code is
    // named first.
    messages.clear();
    ctrl = false;
    Paste(view->EdPIN(), "пароль12");
    view->CbUsePuk()->setChecked(true);
    form->CbUsePukClick();
    view->EdPUK()->setText("123");
    QTest::mouseClick(view->BtInit(), Qt::LeftButton);
    EXPECT_EQ(messages.join('|').toStdString(),
              "Довжина Кода розблокування не може бути менше 4 символів");

    // Spaces at the ends of a code are named after both codes' characters,
    // and before the label's.
    const struct {
        const char* name;
        QString pin;
        QString puk;
        QString label;
        QString message;
        const char* focus;
    } order[] = {
        {"pin spaces and a cyrillic unblock code", " 1234", "1234567п", "x", pukChars, "EdPUK"},
        {"unblock code spaces and a hidden label character", "1234", " 1234",
         QChar(0x200B) + QString("x"), pukSpaces, "EdPUK"},
    };
    for (const auto& c : order) {
        SCOPED_TRACE(c.name);
        messages.clear();
        Paste(view->EdPIN(), c.pin);
        Paste(view->EdPUK(), c.puk);
        Paste(view->EdUserInfo(), c.label);
        Confirming();
        answers.Next<TFinalDlg>(
            [](TFinalDlg* dialog) { TFinalDlgTestAccess(*dialog).OKBtn()->click(); });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        answers.Drop();
        EXPECT_EQ(messages.join('|').toStdString(), c.message.toStdString());
        EXPECT_EQ(form->focusWidget(), view->Control<QLineEdit>(c.focus));
    }
    EXPECT_EQ(token->State()["apdus"].toInt(), 0) << "the card was touched";

    // Printable pastes with inner spaces and a label without hidden characters
    // reach the card as they are shown.
    messages.clear();
    TypePin(kPinText);
    Paste(view->EdPIN(), "P@ss w~!");
    Paste(view->EdPUK(), "12 3{|}`");
    Paste(view->EdUserInfo(), "Відділ «7» — ключ");
    PressConfirmingAndNoting();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_TRUE(shownPin == "P@ss w~!" && shownPuk == "12 3{|}`");
    const QJsonObject state = token->State();
    EXPECT_TRUE(KeyEntry(state, "05")["value"].toString() ==
                QByteArray("P@ss w~!").toHex().toUpper())
        << "the PIN on the card is the one shown";
    EXPECT_TRUE(KeyEntry(state, "06")["value"].toString() ==
                QByteArray("12 3{|}`").toHex().toUpper())
        << "the unblock code on the card is the one shown";
    EXPECT_EQ(state["label"].toObject()["text"].toString(), "Відділ «7» — ключ");
}

TEST_F(RunTest, Kt521RunWritesTheCodesShowsThemAndAsksOnlyOnce) {
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    view->CbUsePuk()->setChecked(true);
    form->CbUsePukClick();
    const QString puk = view->EdPUK()->text();
    view->EdUserInfo()->setText("Токен відділу 7");
    PaintedTexts progress(view->LabelPrc());

    PressConfirmingAndNoting();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    ASSERT_TRUE(shownPin && shownPuk);
    EXPECT_TRUE(*shownPin == kPinText && *shownPuk == puk) << "the result dialog shows the codes";
    EXPECT_FALSE(view->firstMsg());
    ASSERT_FALSE(progress.texts.isEmpty());
    EXPECT_EQ(progress.texts.back(), "0%");
    EXPECT_EQ(progress.texts[progress.texts.size() - 2], "100%");
    EXPECT_EQ(view->ProgressBar1()->value(), 2);
    EXPECT_TRUE(view->timerActive());

    QJsonObject state = token->State();
    QJsonObject pin = KeyEntry(state, "05");
    EXPECT_EQ(pin["tryCounter"].toString(), "77");
    EXPECT_TRUE(pin["value"].toString() == QString(kPinText.toLatin1().toHex().toUpper()))
        << "the PIN on the card is the one typed";
    EXPECT_EQ(KeyEntry(state, "06")["tryCounter"].toString(), "33");
    EXPECT_EQ(state["label"].toObject()["text"].toString(), "Токен відділу 7");

    // A second run asks no confirmation.
    shownPin.reset();
    bool asked = false;
    answers.Next<TConfirm1Dlg>([&](TConfirm1Dlg* dialog) {
        asked = true;
        dialog->reject();
    });
    answers.Next<TFinalDlg>([this](TFinalDlg* dialog) {
        const TFinalDlgTestAccess controls(*dialog);
        shownPin = controls.EdPin()->text();
        controls.OKBtn()->click();
    });
    QTest::mouseClick(view->BtInit(), Qt::LeftButton);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(shownPin.has_value());
}

TEST_F(RunTest, Kt522RunWithoutUnblockCodeShowsADash) {
    InsertToken("kt522");
    ShowForm();
    ASSERT_EQ(view->nkiSubtype(), 522);
    TypePin(kPinText);
    PaintedTexts progress(view->LabelPrc());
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
    QJsonObject state = token->State();
    EXPECT_EQ(KeyEntry(state, "05")["tryCounter"].toString(), "77");
    EXPECT_EQ(KeyEntry(state, "06")["tryCounter"].toString(), "00");
}

struct AdminCase {
    const char* model;
    std::string atr;
    QString tries;            // the -t option
    std::string pinTries;     // the try-counter byte of key 05
    const char* adminKeyKid;  // where the model keeps the administrative key
};

// PIN, unblock code and administrative key get three different try-counter
// bytes, so that each is seen to reach its own key.
TEST_F(RunTest, AdministrativeOptionsChangeWhatIsWritten) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("admin.key");
    {
        QFile file(keyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"));
    }
    const AdminCase cases[] = {{"KT-521", "kt521", "-t2", "22", "11"},
                               {"KT-522", "kt522", "-t5", "55", "08"}};
    for (const AdminCase& c : cases) {
        SCOPED_TRACE(c.model);
        token.reset();
        ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, false));
        InsertToken(c.atr);
        messages.clear();
        // Each window takes the password out of the environment once.
        qputenv("KTINIT_CARD_PASSWORD", kPassword);
        ShowForm({"-admin", c.tries, "-cr:" + keyPath});
        ASSERT_EQ(messages.size(), 1) << "the administrative notice";
        messages.clear();
        EXPECT_FALSE(view->CbUsePuk()->isEnabled());
        TypePin(kPinText);
        bool resultShown = false;
        Confirming();
        answers.Next<TFinalDlg>([&](TFinalDlg* dialog) {
            resultShown = true;
            dialog->reject();
        });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        answers.Drop();
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        EXPECT_FALSE(resultShown);
        EXPECT_EQ(view->LabelPrc()->text(), "0%");

        const QJsonObject state = token->State();
        EXPECT_EQ(KeyEntry(state, "05")["tryCounter"].toString().toStdString(), c.pinTries);
        EXPECT_EQ(KeyEntry(state, "06")["tryCounter"].toString().toStdString(), "00");
        const QJsonObject adminKey = KeyEntry(state, c.adminKeyKid);
        EXPECT_EQ(adminKey["tryCounter"].toString().toStdString(), "EE");
        EXPECT_TRUE(adminKey["value"].toString() == "00112233445566778899AABBCCDDEEFF")
            << "the administrative key on the card is the file's";
    }
}

TEST_F(RunTest, TokenVanishingInTheRunShowsTheCardErrorAndTheWindowGoesOn) {
    InsertToken("kt521", {"--vanish-after", "6"});
    ShowForm();
    TypePin(kPinText);
    Confirming();
    QTest::mouseClick(view->BtInit(), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    const std::string first = messages[0].split("\r\n")[0].toStdString();
    EXPECT_TRUE(IsTokenGoneText(first)) << first;
    EXPECT_NE(view->LabelPrc()->text(), "0%") << "the progress stays where it stopped";
    EXPECT_TRUE(view->timerActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsAbsent; }));
    EXPECT_FALSE(view->BtInit()->isEnabled());
}

TEST_F(RunTest, F5BeforeAnyTokenWasRecognizedSendsNothing) {
    InsertToken("3B 02 14 50");
    ShowForm();
    ASSERT_EQ(view->nkiState(), nsUnknown);
    TypePin(kPinText);
    Confirming();
    form->activateWindow();
    view->Emission1()->trigger();  // what F5 does
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_TRUE(view->timerActive());
    EXPECT_FALSE(view->firstMsg());
}

// A missing or malformed card password stops the run after the confirmation,
// before any command. The values are never printed.
TEST_F(RunTest, MissingOrMalformedCardPasswordStopsAfterTheConfirmation) {
    InsertToken("kt521");
    const QString message =
        "Не задано пароль адміністрування носіїв. Змінна середовища KTINIT_CARD_PASSWORD має "
        "містити рівно 8 цифр. Зверніться до адміністратора.";
    const struct {
        const char* name;
        std::optional<QByteArray> value;  // nullopt: the variable is not set
    } cases[] = {{"not set", std::nullopt},
                 {"empty", QByteArray("")},
                 {"seven digits", QByteArray("2718281")},
                 {"nine digits", QByteArray("271828182")},
                 {"a letter", QByteArray("2718281a")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window takes the password once, when it is made.
        if (c.value) {
            qputenv("KTINIT_CARD_PASSWORD", *c.value);
        } else {
            qunsetenv("KTINIT_CARD_PASSWORD");
        }
        ShowForm();
        TypePin(kPinText);
        messages.clear();
        Confirming();
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
        EXPECT_EQ(messages.join('|').toStdString(), message.toStdString());
        EXPECT_FALSE(view->firstMsg()) << "the confirmation came first";
        EXPECT_TRUE(view->timerActive());
    }
    EXPECT_EQ(token->State()["apdus"].toInt(), 0);
}

// What the run says when it ends before its first command because the reader
// no longer holds the token the window recognized.
const QString kNoCarrier = QStringLiteral("Носій не підключений. Ініціалізацію не розпочато.");
const QString kNotRecognized =
    QStringLiteral("Носій у пристрої не розпізнано або замінено. Ініціалізацію не розпочато.");

// F5 starts a run whatever the button says, with the model recognized last: a
// card of another kind in the reader must receive nothing, whether it would
// refuse every command or accept every one (and with it the administrative
// password and the new PIN).
TEST_F(RunTest, F5OnACardOfAnotherKindSendsItNothing) {
    InsertToken("kt521");
    ShowForm();
    ASSERT_EQ(view->nkiSubtype(), 521);
    TypePin(kPinText);
    const struct {
        const char* name;
        std::vector<std::string> faults;
    } cards[] = {{"answering 6D 00", {}}, {"answering 90 00", {"--accept-all"}}};
    for (const auto& card : cards) {
        SCOPED_TRACE(card.name);
        token.reset();
        ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsAbsent; }));
        InsertToken("3B021450", card.faults);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->nkiState() == nsUnknown; }));
        messages.clear();
        if (view->firstMsg()) {
            Confirming();
        }
        // Should the run go through, it ends instead of waiting for an answer.
        answers.Next<TFinalDlg>(
            [](TFinalDlg* dialog) { TFinalDlgTestAccess(*dialog).OKBtn()->click(); });
        form->activateWindow();
        view->Emission1()->trigger();  // what F5 does
        answers.Drop();
        EXPECT_EQ(messages.join('|').toStdString(), kNotRecognized.toStdString());
        EXPECT_EQ(token->State()["apdus"].toInt(), 0) << "the card was sent commands";
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return view->timerActive() && view->nkiState() == nsUnknown &&
                   view->LabelState()->text() == "<носій не визначений>";
        }));
        EXPECT_FALSE(view->BtInit()->isEnabled());
    }
}

// The confirmation runs the event loop, but a card pulled or exchanged while
// it is answered is not seen by the presence polling before the run starts:
// the run itself finds out, sends nothing, and the window looks again.
TEST_F(RunTest, TokenPulledWhileTheConfirmationIsOpenIsNotConnected) {
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    answers.Next<TConfirm1Dlg>([this](TConfirm1Dlg* dialog) {
        token->Remove();
        EXPECT_TRUE(bench::WaitForCard(kReaderA0.name, false));
        QTest::mouseClick(TConfirm1DlgTestAccess(*dialog).OKBtn(), Qt::LeftButton);
    });
    answers.Next<TFinalDlg>(
        [](TFinalDlg* dialog) { TFinalDlgTestAccess(*dialog).OKBtn()->click(); });
    QTest::mouseClick(view->BtInit(), Qt::LeftButton);
    answers.Drop();
    EXPECT_EQ(messages.join('|').toStdString(), kNoCarrier.toStdString());
    EXPECT_EQ(token->State()["apdus"].toInt(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return view->nkiState() == nsAbsent &&
               view->LabelState()->text() == "<носій не підключений>";
    }));
    EXPECT_FALSE(view->BtInit()->isEnabled());
}

TEST_F(RunTest, Kt522PutInPlaceOfTheRecognizedKt521IsLeftAsItWas) {
    InsertToken("kt521");
    ShowForm();
    TypePin(kPinText);
    QJsonObject before;
    answers.Next<TConfirm1Dlg>([&](TConfirm1Dlg* dialog) {
        token.reset();
        EXPECT_TRUE(bench::WaitForCard(kReaderA0.name, false));
        InsertToken("kt522");
        before = token->State();
        QTest::mouseClick(TConfirm1DlgTestAccess(*dialog).OKBtn(), Qt::LeftButton);
    });
    answers.Next<TFinalDlg>(
        [](TFinalDlg* dialog) { TFinalDlgTestAccess(*dialog).OKBtn()->click(); });
    QTest::mouseClick(view->BtInit(), Qt::LeftButton);
    answers.Drop();
    EXPECT_EQ(messages.join('|').toStdString(), kNotRecognized.toStdString());
    ASSERT_FALSE(before.isEmpty());
    EXPECT_TRUE(token->State() == before) << "the KT-522 was changed";
    // The polling saw no change of presence: only the run's own request for an
    // evaluation finds the KT-522.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return view->nkiState() == nsActive && view->nkiSubtype() == 522 &&
               view->LabelState()->text() == "KT-522";
    }));
    EXPECT_TRUE(view->BtInit()->isEnabled());
}

}  // namespace
