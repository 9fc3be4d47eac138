#include "DlgConfirm1.h"

TConfirm1Dlg::TConfirm1Dlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Початкова ініціалізація"));
    setFixedSize(334, 199);
}
