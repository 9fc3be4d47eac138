#include "DlgFinal.h"

TFinalDlg::TFinalDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Початкова ініціалізація"));
    setFixedSize(374, 160);
}
