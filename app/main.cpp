// Program entry: the main window and the three dialogs, created in this order,
// live until the program ends. Without a reachable display the program says so
// in one line and ends before Qt starts.
#include <QApplication>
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

int main(int argc, char* argv[]) {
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
    SetApplicationFont();
    TForm1 Form1(formSettings);
    THelpDlg HelpDlg;
    TConfirm1Dlg Confirm1Dlg;
    TFinalDlg FinalDlg;
    Form1.SetDialogs(&HelpDlg, &Confirm1Dlg, &FinalDlg);
    Form1.show();
    return app.exec();
}
