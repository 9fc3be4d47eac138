// Windows on a small screen at a large scale: a 1024x768 screen at a scale
// factor of 2 leaves 512x384 for the windows. Its own program: the screen and
// the scale are the platform's, fixed before the application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "AppFont.h"
#include "DialogsTestAccess.h"
#include "ModalAnswer.h"

namespace {

// The help window's frame, title bar and scroll bar included, stays on the
// screen, on its first showing and after the operator made it larger than the
// screen; its minimum size still holds where the screen has room for it.
TEST(ScaledScreenTest, HelpWindowOpensWithinTheScreen) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    const QRect available = screen->availableGeometry();
    ASSERT_LT(available.width(), 579) << "the screen has room for the help window as drawn";

    THelpDlg help;
    const struct {
        const char* before;
        std::function<void()> arrange;
    } showings[] = {
        {"first showing", [] {}},
        {"made larger than the screen", [&] { help.resize(1500, 900); }},
    };
    ModalAnswers answers;
    for (const auto& showing : showings) {
        SCOPED_TRACE(showing.before);
        showing.arrange();
        answers.Next<THelpDlg>([&](THelpDlg* modal) {
            ASSERT_EQ(modal, &help);
            EXPECT_TRUE(available.contains(help.frameGeometry()))
                << "frame " << help.frameGeometry().x() << "," << help.frameGeometry().y() << " "
                << help.frameGeometry().width() << "x" << help.frameGeometry().height() << " on "
                << available.width() << "x" << available.height();
            EXPECT_EQ(help.minimumSize(), QSize(kHelpMinWidth, kHelpMinHeight));
            EXPECT_EQ(THelpDlgTestAccess(help).RichEdit1()->geometry(),
                      QRect(3, 4, help.width() - 6, help.height() - 8));
            help.windowHandle()->close();
        });
        help.exec();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" KTINIT_SMALL_SCREEN_CONFIG);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    SetApplicationFont();
    return RUN_ALL_TESTS();
}
