// The menu of the main window: the help window with the manual, the about box
// and the exit command.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QWindow>
#include <memory>

#include "DialogsTestAccess.h"
#include "FakePCSC.h"
#include "MainDi.h"
#include "ModalAnswer.h"

namespace {

// Gives each test a fresh main window with its own dialogs and a fake card service. Tests find a
// menu action by its text and trigger it as a user would.
class MenuTest : public testing::Test {
  protected:
    void SetUp() override {
        TForm1::Settings settings;
        settings.api = &noReaders;
        settings.watchReaders = false;
        settings.useCommandLine = false;
        form = std::make_unique<TForm1>(settings);
        // Installed before show(), so a message raised while the window appears fails the test
        // too.
        form->SetMessageSink([](TForm1::MessageKind, const QString& text) {
            ADD_FAILURE() << "unexpected message: " << text.toStdString();
        });
        form->SetDialogs(&help, &confirm, &final);
        form->show();
        // A fatal failure here makes gtest skip the test body, so no test runs against an inactive
        // window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // Looks through the items of each top-level menu, one level deep, for the exact text including
    // its & mnemonic mark. Each menu bar entry must have a submenu. Null when nothing matches, so
    // callers assert before triggering.
    QAction* MenuItem(const QString& text) const {
        for (QAction* menu : form->menuBar()->actions()) {
            for (QAction* item : menu->menu()->actions()) {
                if (item->text() == text) {
                    return item;
                }
            }
        }
        return nullptr;
    }

    // The dialogs and the fake service are declared before the form because members are destroyed
    // in reverse order: the form, which was given their addresses, goes first.
    THelpDlg help;
    const THelpDlgTestAccess helpControls{help};
    TConfirm1Dlg confirm;
    TFinalDlg final;
    FakePCSC noReaders;  // the menu needs no PC/SC service
    std::unique_ptr<TForm1> form;
};

TEST_F(MenuTest, HelpWindowShowsTheManualLoadedOnce) {
    QAction* item = MenuItem("&Інструкція...");
    ASSERT_NE(item, nullptr);
    // The pointer reveals a replaced document even when its text is equal; LoadCount() below
    // covers a reload into the same one.
    const QTextDocument* loaded = helpControls.RichEdit1()->document();
    const QString text = loaded->toPlainText();
    ModalAnswers answers;
    for (int showing = 0; showing < 2; ++showing) {
        // Queued before trigger(), since the dialog is expected to block there until this answer
        // closes it. A failed ASSERT_EQ leaves only the lambda, and ModalAnswers then closes the
        // dialog.
        answers.Next<THelpDlg>([&](THelpDlg* modal) {
            ASSERT_EQ(modal, &help);
            EXPECT_EQ(helpControls.RichEdit1()->document(), loaded);
            EXPECT_EQ(helpControls.RichEdit1()->toPlainText(), text);
            // Keys and a paste do not change the manual.
            helpControls.RichEdit1()->setFocus();
            // With an empty clipboard, Ctrl+V would change nothing even in an editable viewer, so
            // the check needs some text to paste.
            QApplication::clipboard()->setText("x");
            TypeText(help.windowHandle(), "abc");
            QTest::keyClick(help.windowHandle(), Qt::Key_Delete);
            QTest::keyClick(help.windowHandle(), Qt::Key_V, Qt::ControlModifier);
            QApplication::clipboard()->clear();
            EXPECT_EQ(helpControls.RichEdit1()->toPlainText(), text);
            help.windowHandle()->close();
        });
        item->trigger();
    }
    EXPECT_EQ(help.LoadCount(), 1);
    EXPECT_TRUE(helpControls.RichEdit1()->isReadOnly());
}

TEST_F(MenuTest, ManualReadsAsAManual) {
    const QTextDocument& manual = *helpControls.RichEdit1()->document();
    const QString text = manual.toPlainText();
    // No RTF source shows through, and the code page was decoded.
    EXPECT_FALSE(text.contains('\\') || text.contains('{') || text.contains('}'));
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    // A wrong code page can also give valid but wrong letters, which the replacement character
    // check misses; a known word catches that.
    EXPECT_TRUE(text.contains("Ініціалізувати"));

    QStringList boldHeadings;
    int numberedSteps = 0;
    for (QTextBlock block = manual.begin(); block.isValid(); block = block.next()) {
        // Tested first because an empty block has no fragment to take a format from.
        if (block.begin().atEnd()) {
            continue;  // an empty paragraph
        }
        const QTextCharFormat format = block.begin().fragment().charFormat();
        // The first fragment's format stands for the whole paragraph. "1. Загальні відомості"
        // matches when bold; "10. " would not, as its second character is a digit. The size test
        // keeps both index reads in range.
        if (format.fontWeight() == QFont::Bold && block.text().size() > 2 &&
            block.text()[0].isDigit() && block.text()[1] == '.') {
            boldHeadings << block.text();
        }
        // Steps have a tab after the dot, so a heading with a space there is not counted.
        if (block.text().contains(".\t")) {
            ++numberedSteps;
            EXPECT_LT(block.blockFormat().textIndent(), 0) << "hanging indent";
        }
    }
    EXPECT_EQ(boldHeadings,
              QStringList({"1. Загальні відомості", "2. Застереження", "3. Встановлення",
                           "4. Порядок ініціалізації", "5. Вимоги до кодів доступу"}));
    EXPECT_GE(numberedSteps, 6);
}

TEST_F(MenuTest, HelpWindowKeepsItsViewerInsideAtAnySize) {
    EXPECT_EQ(help.windowTitle(), "Допомога");
    EXPECT_EQ(help.size(), QSize(579, 259));
    EXPECT_TRUE(help.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(help.windowFlags() & Qt::WindowMinimizeButtonHint);
    // show() returns at once, so the test resizes the window directly and needs no ModalAnswers.
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    const QSize sizes[] = {{579, 259}, {800, 600}, {200, 160}, {120, 90}, {201, 500}};
    for (const QSize& size : sizes) {
        help.resize(size);
        // Read back because Qt holds resize() to the minimum size: a request for 120 by 90 must
        // still give at least 200 by 160. At exactly 200 by 160 the viewer must measure 194 by
        // 152, placed at (3, 4).
        const QSize client = help.size();
        EXPECT_GE(client.width(), 200);
        EXPECT_GE(client.height(), 160);
        EXPECT_EQ(helpControls.RichEdit1()->geometry(),
                  QRect(3, 4, client.width() - 6, client.height() - 8));
    }
    help.hide();
}

TEST_F(MenuTest, AboutBoxNamesTheVersion) {
    QAction* item = MenuItem("Про програму...");
    ASSERT_NE(item, nullptr);
    ModalAnswers answers;
    answers.Next<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_TRUE(box->text().contains("Версія 2.4.5"));
        EXPECT_TRUE(box->text().contains("©"));
        // Return presses the box's single button, which closes it and lets trigger() return.
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    });
    item->trigger();
}

TEST_F(MenuTest, ExitClosesTheMainWindow) {
    QAction* item = MenuItem("&Вихід");
    ASSERT_NE(item, nullptr);
    // The action's handler runs inside trigger(), so the window must already be hidden on the next
    // line.
    item->trigger();
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
