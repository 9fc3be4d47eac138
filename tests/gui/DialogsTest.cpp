// The confirmation and result dialogs answered with keys, clicks and the close box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <functional>
#include <iterator>

#include "DialogsTestAccess.h"
#include "ModalAnswer.h"
#include "ProcessMemory.h"

namespace {

void CloseBox(QWidget* window) {
    // The window system's close request, as the title bar's close box sends it.
    window->windowHandle()->close();
}

struct ConfirmCase {
    const char* operatorAction;
    std::function<void(TConfirm1Dlg&)> act;
    bool confirmed;
};

TEST(DialogsTest, OnlyConfirmingButtonConfirms) {
    // One dialog for every case, as the program reuses it: each Execute starts
    // afresh with the focus on the cancel button.
    TConfirm1Dlg dialog;
    const TConfirm1DlgTestAccess controls(dialog);
    ModalAnswers answers;
    auto key = [](Qt::Key k) {
        return [k](TConfirm1Dlg& d) { QTest::keyClick(d.windowHandle(), k); };
    };
    const ConfirmCase cases[] = {
        {"presses Enter", key(Qt::Key_Return), false},
        {"presses Esc", key(Qt::Key_Escape), false},
        {"closes the window", [](TConfirm1Dlg& d) { CloseBox(&d); }, false},
        {"clicks Відмінити",
         [](TConfirm1Dlg& d) {
             QTest::mouseClick(TConfirm1DlgTestAccess(d).CancelBtn(), Qt::LeftButton);
         },
         false},
        {"clicks Підтверджую",
         [](TConfirm1Dlg& d) {
             QTest::mouseClick(TConfirm1DlgTestAccess(d).OKBtn(), Qt::LeftButton);
         },
         true},
        {"moves to Підтверджую with Tab and presses Space",
         [](TConfirm1Dlg& d) {
             QTest::keyClick(d.windowHandle(), Qt::Key_Tab);
             QTest::keyClick(d.windowHandle(), Qt::Key_Space);
         },
         true},
        {"presses Enter again", key(Qt::Key_Enter), false},
        {"moves to Підтверджую with Shift+Tab and presses Enter",
         [](TConfirm1Dlg& d) {
             QTest::keyClick(d.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
             QTest::keyClick(d.windowHandle(), Qt::Key_Return);
         },
         true},
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.operatorAction);
        answers.Next<TConfirm1Dlg>([&](TConfirm1Dlg* modal) {
            ASSERT_EQ(modal, &dialog);
            EXPECT_EQ(QApplication::focusWidget(), controls.CancelBtn());
            EXPECT_EQ(controls.LabelMsg()->text(), TConfirm1Dlg::WarningText());
            c.act(dialog);
        });
        EXPECT_EQ(dialog.Execute(), c.confirmed);
        EXPECT_NE(dialog.result(), kLeftOpen);
    }
}

TEST(DialogsTest, ConfirmationLayout) {
    TConfirm1Dlg dialog;
    const TConfirm1DlgTestAccess controls(dialog);
    EXPECT_EQ(dialog.size(), QSize(334, 199));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.windowTitle(), "Початкова ініціалізація");
    EXPECT_EQ(controls.OKBtn()->text(), "Підтверджую");
    EXPECT_EQ(controls.CancelBtn()->text(), "Відмінити");
    EXPECT_TRUE(controls.CancelBtn()->isDefault());
    EXPECT_EQ(controls.OKBtn()->nextInFocusChain(), controls.CancelBtn());
    EXPECT_EQ(controls.Label1()->text(), "Увага!");
    EXPECT_EQ(controls.Label1()->font().pixelSize(), 19);
    EXPECT_EQ(controls.Label1()->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
    EXPECT_TRUE(controls.LabelMsg()->wordWrap());
    EXPECT_EQ(TConfirm1Dlg::WarningText().split("\r\n").size(), 5);
    EXPECT_FALSE(TConfirm1Dlg::WarningText().endsWith("\r\n"));
}

struct ResultCase {
    QString puk;
    QString shown;
    bool enabled;
    std::function<void(TFinalDlg&)> close;
    int result;
};

TEST(DialogsTest, ResultShowsTheCodesAndADashForABracketedUnblockCode) {
    TFinalDlg dialog;
    const TFinalDlgTestAccess controls(dialog);
    ModalAnswers answers;
    auto key = [](Qt::Key k) {
        return [k](TFinalDlg& d) { QTest::keyClick(d.windowHandle(), k); };
    };
    // Esc reaches the form first also when a code field has the focus.
    auto escFromCodeField = [](TFinalDlg& d) {
        QTest::mouseClick(TFinalDlgTestAccess(d).EdPin(), Qt::LeftButton);
        QTest::keyClick(d.windowHandle(), Qt::Key_Escape);
    };
    // Enter from a code field reaches the default button.
    auto enterFromCodeField = [](TFinalDlg& d) {
        QTest::mouseClick(TFinalDlgTestAccess(d).EdPuk(), Qt::LeftButton);
        QTest::keyClick(d.windowHandle(), Qt::Key_Return);
    };
    const ResultCase cases[] = {
        {"<не використовується>", "-", false, key(Qt::Key_Escape), QDialog::Rejected},
        {"<Адмініистративний>", "-", false, key(Qt::Key_Return), QDialog::Accepted},
        {"<>", "-", false, escFromCodeField, QDialog::Rejected},
        {"04513377", "04513377", true, enterFromCodeField, QDialog::Accepted},
        {"", "", true,
         [](TFinalDlg& d) { QTest::mouseClick(TFinalDlgTestAccess(d).OKBtn(), Qt::LeftButton); },
         QDialog::Accepted},
        {"<", "<", true, [](TFinalDlg& d) { CloseBox(&d); }, QDialog::Rejected},
        {"<abc", "<abc", true, key(Qt::Key_Escape), QDialog::Rejected},
        {"abc>", "abc>", true, escFromCodeField, QDialog::Rejected},
    };
    const QString pin = "a1b2c3d4";
    // What the operator reads beside the codes.
    EXPECT_EQ(controls.Label1()->text().toStdString(), "Операція завершена успішно");
    EXPECT_EQ(controls.Label2()->text().toStdString(), "Встановлено нове значення ПІН-кода: ");
    EXPECT_EQ(controls.Label3()->text().toStdString(),
              "Встановлено нове значення Кода розблокування: ");
    EXPECT_EQ(controls.Label6()->text().toStdString(),
              "Запам'ятайте ці значення або збережіть в надійному місці");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ResultCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        answers.Next<TFinalDlg>([&](TFinalDlg* modal) {
            ASSERT_EQ(modal, &dialog);
            EXPECT_EQ(QApplication::focusWidget(), controls.OKBtn());
            // Codes are compared, never printed.
            EXPECT_TRUE(controls.EdPin()->text() == pin);
            EXPECT_TRUE(controls.EdPuk()->text() == c.shown);
            EXPECT_EQ(controls.EdPuk()->isEnabled(), c.enabled);
            c.close(dialog);
        });
        dialog.Execute(pin, c.puk);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_TRUE(controls.EdPin()->text().isEmpty());
        EXPECT_TRUE(controls.EdPuk()->text().isEmpty());
    }
}

TEST(DialogsTest, ResultCodesCanBeCopiedButNotChangedNorReachedByTab) {
    TFinalDlg dialog;
    const TFinalDlgTestAccess controls(dialog);
    const QString pin = "87654321";
    ModalAnswers answers;
    answers.Next<TFinalDlg>([&](TFinalDlg*) {
        QWindow* window = dialog.windowHandle();
        QTest::keyClick(window, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), controls.OKBtn());

        QTest::mouseClick(controls.EdPin(), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), controls.EdPin());
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(QApplication::clipboard()->text() == pin);
        QApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_Delete);
        QTest::keyClick(window, Qt::Key_9);
        EXPECT_TRUE(controls.EdPin()->text() == pin);
        QTest::keyClick(window, Qt::Key_Escape);
    });
    dialog.Execute(pin, "11112222");
    EXPECT_TRUE(controls.EdPin()->isReadOnly() && controls.EdPuk()->isReadOnly());
    EXPECT_FALSE(controls.EdPin()->hasFrame() || controls.EdPuk()->hasFrame());
    EXPECT_EQ(dialog.height(), 160);
    EXPECT_GE(dialog.width(), 374);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(controls.OKBtn()->isDefault());
}

// Pixels a line edit's text needs beside its advance: QLineEdit keeps 2 pixels
// free on either side of its text inside the contents, and scrolls the text as
// soon as its width plus one pixel for the cursor is wider than what is left.
int LineEditTextRoom(const QLineEdit& field) {
    const QMargins text = field.textMargins();
    const int frame =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &field)
                         : 0;
    return field.width() - 2 * frame - text.left() - text.right() - 2 * 2;
}

// The operator copies the codes down from this window: a code that shows only
// in part is misread, and a misread PIN locks the token. Every field shows the
// widest eight-character codes whole, inside the bevel, beside its label.
TEST(DialogsTest, ResultFieldsShowTheWidestCodesWhole) {
    TFinalDlg dialog;
    const TFinalDlgTestAccess controls(dialog);
    const QFontMetricsF metrics(controls.EdPin()->font());
    QChar widest(u' ');
    for (char16_t c = 0x21; c <= 0x7E; ++c) {
        if (metrics.horizontalAdvance(QChar(c)) > metrics.horizontalAdvance(widest)) {
            widest = QChar(c);
        }
    }
    const QString codes[] = {"W@MW@MW@",         "MMMMMMMM", "WWWWWWWW", "@@@@@@@@",
                             QString(8, widest), "mW%@mW%@", "12345678"};
    ModalAnswers answers;
    for (const QString& code : codes) {
        SCOPED_TRACE(code.toStdString());  // test codes, not a secret
        answers.Next<TFinalDlg>([&](TFinalDlg*) {
            for (const QLineEdit* field : {controls.EdPin(), controls.EdPuk()}) {
                const QFontMetricsF fieldMetrics(field->font());
                EXPECT_LE(std::ceil(fieldMetrics.horizontalAdvance(field->text())) + 1,
                          LineEditTextRoom(*field))
                    << "field at y " << field->y() << " is " << field->width() << " px wide";
                EXPECT_TRUE(controls.Bevel1()
                                ->geometry()
                                .adjusted(1, 1, -1, -1)
                                .contains(field->geometry()))
                    << "field at y " << field->y();
            }
            EXPECT_LT(controls.Label2()->geometry().right(), controls.EdPin()->x());
            EXPECT_LT(controls.Label3()->geometry().right(), controls.EdPuk()->x());
            EXPECT_TRUE(dialog.rect().contains(controls.Bevel1()->geometry()));
            EXPECT_TRUE(dialog.rect().contains(controls.OKBtn()->geometry()));
            controls.OKBtn()->click();
        });
        dialog.Execute(code, code);
    }
}

// Once the result dialog is closed, no copy of the codes it showed is left in
// memory: neither in the fields' texts nor in what they laid out for display,
// freed blocks included. The test wipes the codes it handed over itself.
TEST(DialogsTest, ResultLeavesNoCopyOfTheCodesOnceClosed) {
#if defined(__SANITIZE_ADDRESS__)
    // The scan reads every writable mapping: under AddressSanitizer that is
    // terabytes of shadow memory, and its quarantine keeps freed blocks from
    // the reuse this test is about.
    GTEST_SKIP() << "not measurable under AddressSanitizer; runs in the normal build";
#endif
    using processmemory::MaskCode;
    using processmemory::MaskedCode;
    const MaskedCode pinCode(MaskCode(u"93718246"));
    const MaskedCode pukCode(MaskCode(u"50264183"));
    TFinalDlg dialog;
    const TFinalDlgTestAccess controls(dialog);
    ModalAnswers answers;
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(testing::Message() << "showing " << showing);
        QString pin = pinCode.Unmasked();
        QString puk = pukCode.Unmasked();
        answers.Next<TFinalDlg>([&](TFinalDlg*) {
            EXPECT_TRUE(controls.EdPin()->text() == pin && controls.EdPuk()->text() == puk);
            QTest::mouseClick(controls.OKBtn(), Qt::LeftButton);
        });
        dialog.Execute(pin, puk);
        processmemory::Wipe(pin);
        processmemory::Wipe(puk);
        EXPECT_EQ(pinCode.Utf16Copies(), 0u) << "copies of the PIN";
        EXPECT_EQ(pukCode.Utf16Copies(), 0u) << "copies of the unblock code";
    }
}

}  // namespace
