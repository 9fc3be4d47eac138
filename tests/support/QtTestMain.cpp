// Entry of the test programs that need Qt widgets: one QApplication on the
// offscreen platform for all their tests, destroyed before the program ends.
#include <gtest/gtest.h>

#include <QApplication>

#include "AppFont.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    SetApplicationFont();
    return RUN_ALL_TESTS();
}
