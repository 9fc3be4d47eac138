#include "HelpForm.h"

THelpDlg::THelpDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Допомога"));
    resize(579, 259);
}
