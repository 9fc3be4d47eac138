// The PIN field's placeholder, the filter of typed characters in both code
// fields and the unblock-code switch, driven by key and mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>

#include "FakePCSC.h"
#include "MainDi.h"
#include "ModalAnswer.h"
#include "TForm1TestAccess.h"

namespace {

// Sends key, mouse and input method events to the main window's two code fields and checks what
// they hold afterwards. Each window comes from ShowForm and works on a scripted PC/SC, so no
// service or token is involved. Most keys go to the window, and Qt passes them to the focused
// widget, so a test focuses the field first. The PIN field starts with a placeholder that gives
// way to the first edit, while the unblock field switches between a fixed text and a generated
// code.
const QString kPlaceholder = "<введіть значення>";
const QString kNoCode = "<не використовується>";
const QString kAdminCode = "<Адмініистративний>";

std::unique_ptr<TForm1> ShowForm(const QStringList& params = {}) {
    // The scripted PC/SC without readers: the fields need no service.
    static FakePCSC noReaders;
    TForm1::Settings settings;
    // The window receives only the address, so the object has to outlive it; as a static it lasts
    // through all the tests.
    settings.api = &noReaders;
    settings.watchReaders = false;
    settings.useCommandLine = false;
    auto form = std::make_unique<TForm1>(settings);
    form->SetParameters(params);
    form->SetMessageSink([](TForm1::MessageKind, const QString& text) {
        ADD_FAILURE() << "unexpected message: " << text.toStdString();
    });
    form->show();
    // Keys reach the focused widget only in an active window. EXPECT is used because ASSERT
    // returns without a value, which this function's return type does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
}

bool IsEightDigits(const QString& text) {
    // Compares with the range 0 to 9 because QChar::isDigit also accepts the digits of other
    // scripts. An empty text already fails on its size.
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void Paste(QWindow* window, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    // Emptied at once, so that no later paste picks up this text by accident.
    QApplication::clipboard()->clear();
}

struct PlaceholderCase {
    const char* operatorAction;
    std::function<void(TForm1&)> act;
    QString text;  // what the field holds afterwards
    // False means that the action must leave the placeholder, its colour and the first-key flag as
    // they were.
    bool cleared;
};

TEST(EntryFieldsTest, PlaceholderGoesAtTheFirstKeyDeleteOrLeftClick) {
    // Nine typed characters leave eight, so the length limit holds from the first key. A Cyrillic
    // letter is dropped yet still removes the placeholder, so "ж7" leaves "7". Pasted text
    // replaces the placeholder with its letters intact.
    const PlaceholderCase cases[] = {
        {"types a digit", [](TForm1& f) { TypeText(f.windowHandle(), "5"); }, "5", true},
        {"types nine characters", [](TForm1& f) { TypeText(f.windowHandle(), "123456789"); },
         "12345678", true},
        {"presses Delete", [](TForm1& f) { QTest::keyClick(f.windowHandle(), Qt::Key_Delete); }, "",
         true},
        {"presses Backspace",
         [](TForm1& f) { QTest::keyClick(f.windowHandle(), Qt::Key_Backspace); }, "", true},
        {"clicks with the left button",
         [](TForm1& f) { QTest::mouseClick(TForm1TestAccess(f).EdPIN(), Qt::LeftButton); }, "",
         true},
        {"clicks with the right button",
         [](TForm1& f) { QTest::mouseClick(TForm1TestAccess(f).EdPIN(), Qt::RightButton); },
         kPlaceholder, false},
        {"types a Cyrillic letter", [](TForm1& f) { TypeText(f.windowHandle(), "ж"); }, "", true},
        {"types a Cyrillic letter, then a digit",
         [](TForm1& f) { TypeText(f.windowHandle(), "ж7"); }, "7", true},
        {"moves the cursor", [](TForm1& f) { QTest::keyClick(f.windowHandle(), Qt::Key_End); },
         kPlaceholder, false},
        {"pastes Cyrillic text", [](TForm1& f) { Paste(f.windowHandle(), "ПІН12"); }, "ПІН12",
         true},
    };
    for (const PlaceholderCase& c : cases) {
        SCOPED_TRACE(c.operatorAction);
        // The placeholder goes once per window, so every case needs a new one.
        auto form = ShowForm();
        const TForm1TestAccess view(*form);
        ASSERT_EQ(view.EdPIN()->text(), kPlaceholder);
        const QColor grey = view.EdPIN()->palette().color(QPalette::Text);
        // The user info field supplies the ordinary text colour, which keeps the test independent
        // of the theme. The ASSERT below makes sure that the two colours can be told apart at all.
        const QColor normal = view.EdUserInfo()->palette().color(QPalette::Text);
        ASSERT_NE(grey, normal);
        // Focus is given as if by Tab, because a left click would already clear the placeholder
        // before the case acts.
        view.EdPIN()->setFocus(Qt::TabFocusReason);

        c.act(*form);

        EXPECT_EQ(view.EdPIN()->text(), c.text);
        EXPECT_EQ(view.firstPinKey(), !c.cleared);
        EXPECT_EQ(view.EdPIN()->palette().color(QPalette::Text), c.cleared ? normal : grey);
        if (c.cleared) {
            // Checked only after clearing: the placeholder has 18 characters and would not fit
            // within the limit.
            EXPECT_EQ(view.EdPIN()->maxLength(), kCodeFieldLimit);
            EXPECT_FALSE(view.EdPIN()->font().bold() || view.EdPIN()->font().italic());
        }
    }
}

TEST(EntryFieldsTest, PlaceholderNeverComesBack) {
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    QTest::mouseClick(view.EdPIN(), Qt::LeftButton);
    TypeText(form->windowHandle(), "12");
    QTest::keyClick(form->windowHandle(), Qt::Key_Backspace);
    // The second Backspace empties the field again, which is where a placeholder might return.
    QTest::keyClick(form->windowHandle(), Qt::Key_Backspace);
    QTest::mouseClick(view.EdPIN(), Qt::LeftButton);
    EXPECT_EQ(view.EdPIN()->text(), "");
    TypeText(form->windowHandle(), "9");
    EXPECT_EQ(view.EdPIN()->text(), "9");
    EXPECT_FALSE(view.firstPinKey());
}

TEST(EntryFieldsTest, CodeFieldsDropTypedCharactersFromCode128Up) {
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    // mouseClick aims at the widget's centre by default, which can lie beyond the box and its
    // caption, so the position is given.
    QTest::mouseClick(view.CbUsePuk(), Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(view.EdPUK()->isEnabled());
    for (QLineEdit* field : {view.EdPIN(), view.EdPUK()}) {
        SCOPED_TRACE(field == view.EdPIN() ? "PIN" : "unblock code");
        QTest::mouseClick(field, Qt::LeftButton);
        // For the unblock field this removes the generated code, so both fields start empty.
        field->clear();
        QWindow* window = form->windowHandle();
        // The é lies above 127 but still within Latin-1, so the test would notice a limit set at
        // 256. Only "12" remains.
        TypeText(window, "1жé2");
        // One key press that types a character outside the 16-bit range.
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, "\U0001F600", Qt::NoModifier);
        // Text that an input method commits is typed text too.
        QInputMethodEvent composed;
        // Adds "34" once the letter is dropped, which completes the "1234" expected below.
        composed.setCommitString("3ї4");
        QApplication::sendEvent(field, &composed);
        EXPECT_EQ(field->text(), "1234");
        Paste(window, "їж");  // pasted text is not filtered
        EXPECT_EQ(field->text(), "1234їж");
    }
}

TEST(EntryFieldsTest, UnblockCodeSwitchCycle) {
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    EXPECT_FALSE(view.EdPUK()->isEnabled());
    EXPECT_EQ(view.EdPUK()->text(), kNoCode);

    const QPoint box(6, 8);  // the switch's tick box
    QTest::mouseClick(view.CbUsePuk(), Qt::LeftButton, {}, box);
    ASSERT_TRUE(view.CbUsePuk()->isChecked());
    EXPECT_TRUE(view.EdPUK()->isEnabled());
    EXPECT_TRUE(IsEightDigits(view.EdPUK()->text()));
    EXPECT_EQ(view.EdPUK()->maxLength(), kCodeFieldLimit);

    QTest::mouseClick(view.EdPUK(), Qt::LeftButton);
    // The generated code fills the field up to its limit, so without the selection the typed
    // digits would find no room.
    QTest::keyClick(form->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    TypeText(form->windowHandle(), "4321");
    // Compared inside EXPECT_TRUE so that a failure does not print the code, as EXPECT_EQ would.
    EXPECT_TRUE(view.EdPUK()->text() == "4321");

    QTest::mouseClick(view.CbUsePuk(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(view.CbUsePuk()->isChecked());
    EXPECT_FALSE(view.EdPUK()->isEnabled());
    EXPECT_EQ(view.EdPUK()->text(), kNoCode);

    // The space bar ticks the switch as a click does.
    view.CbUsePuk()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(view.CbUsePuk()->isChecked());
    EXPECT_TRUE(view.EdPUK()->isEnabled());
    // The edited "4321" has four characters, so it would fail this check if it came back.
    EXPECT_TRUE(IsEightDigits(view.EdPUK()->text()));  // a new code, not the edited one
}

TEST(EntryFieldsTest, AdministrativeKeyLocksTheUnblockCode) {
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("admin.key");
    {
        // The inner block closes the file, which writes out its buffer before the window reads the
        // key.
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(16, '\x11'));
    }
    auto form = ShowForm({"-cr:" + keyFile});
    const TForm1TestAccess view(*form);
    // Without the key mode the click below would tick an ordinary switch, and the later checks
    // would say nothing about the lock.
    ASSERT_TRUE(view.modeCR());

    QTest::mouseClick(view.CbUsePuk(), Qt::LeftButton, {}, QPoint(6, 8));
    QTest::mouseClick(view.EdPUK(), Qt::LeftButton);
    TypeText(form->windowHandle(), "1234");

    // The switch is ticked and disabled at once, so the click above must not have unticked it.
    EXPECT_TRUE(view.CbUsePuk()->isChecked());
    EXPECT_FALSE(view.CbUsePuk()->isEnabled());
    EXPECT_FALSE(view.EdPUK()->isEnabled());
    EXPECT_EQ(view.EdPUK()->text(), kAdminCode);
}

// A code typed, pasted or generated into a code field cannot be brought back
// with Ctrl+Z once it was changed: the fields keep no undo history.
TEST(EntryFieldsTest, CodeFieldsKeepNoUndoHistory) {
    auto form = ShowForm();
    const TForm1TestAccess view(*form);
    QWindow* window = form->windowHandle();
    QTest::mouseClick(view.CbUsePuk(), Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(view.EdPUK()->isEnabled());
    for (QLineEdit* field : {view.EdPIN(), view.EdPUK()}) {
        SCOPED_TRACE(field == view.EdPIN() ? "PIN" : "unblock code");
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, "3141");
        Paste(window, "59");
        // The paste makes "314159" and Backspace leaves "31415", so typing, pasting and deleting
        // have each had the chance to leave an undo step.
        QTest::keyClick(window, Qt::Key_Backspace);
        const QString typed = field->text();
        EXPECT_TRUE(typed == "31415") << "the field holds what was typed";
        EXPECT_FALSE(field->isUndoAvailable());
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Delete);
        // With a history, this would undo the Delete just before it and bring "31415" back.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(field->text().isEmpty()) << "Ctrl+Z brought a code back";
    }
}

}  // namespace
