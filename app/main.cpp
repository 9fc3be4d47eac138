// Program entry: the main window and the three dialogs, created in this order,
// live until the program ends. Without a reachable display the program says so
// in one line and ends before Qt starts.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <optional>
#include <string>

#include "AppFont.h"
#include "DisplayCheck.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "HelpForm.h"
#include "MainDi.h"
#include "MaskedCardPassword.h"
#include "ProcessHardening.h"

#ifdef KTINIT_HAVE_TERMINATION_SIGNALS
#include "TerminationSignals.h"
#endif

int main(int argc, char* argv[]) {
#ifdef KTINIT_HAVE_TERMINATION_SIGNALS
    // Before Qt starts a thread: every thread inherits the mask, so that the
    // window decides when a termination signal ends the program.
    TerminationSignals::BlockInEveryThread();
#endif
    // Before any secret is read: no core file, no debugger of the same user, and
    // the card password out of the environment block, kept masked from here on.
    if (!HardenProcess()) {
        std::fprintf(stderr, "ktinit: the process could not be protected from memory dumps\n");
    }
    TForm1::Settings formSettings;
    formSettings.cardPassword = TakeMaskedCardPasswordFromEnvironment();

    if (std::optional<std::string> missing = MissingDisplay(argc, argv)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    // The desktop ties the window to its menu entry by the entry's id; the icon
    // is the one installed under that id.
    QGuiApplication::setDesktopFileName(QStringLiteral(KTINIT_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(KTINIT_APP_ID),
                                                 QIcon(QStringLiteral(KTINIT_INSTALLED_ICON))));
    SetApplicationFont();
    TForm1 Form1(formSettings);
    THelpDlg HelpDlg;
    TConfirm1Dlg Confirm1Dlg;
    TFinalDlg FinalDlg;
    Form1.SetDialogs(&HelpDlg, &Confirm1Dlg, &FinalDlg);
#ifdef KTINIT_HAVE_TERMINATION_SIGNALS
    // The signal's thread hands it to the window's thread.
    TerminationSignals terminationSignals([&Form1](int) {
        QMetaObject::invokeMethod(&Form1, &TForm1::TerminationRequested, Qt::QueuedConnection);
    });
#endif
    Form1.show();
    return app.exec();
}
