// Program entry: the main window and the three dialogs, created in this order,
// live until the program ends.
#include <QApplication>

#include "AppFont.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "HelpForm.h"
#include "MainDi.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetApplicationFont();
    TForm1 Form1;
    THelpDlg HelpDlg;
    TConfirm1Dlg Confirm1Dlg;
    TFinalDlg FinalDlg;
    Form1.SetDialogs(&HelpDlg, &Confirm1Dlg, &FinalDlg);
    Form1.show();
    return app.exec();
}
