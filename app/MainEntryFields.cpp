// TForm1: the unblock-code switch and field.
#include <QCheckBox>
#include <QLineEdit>

#include "MainDi.h"
#include "UnblockCode.h"

void TForm1::CbUsePukClick() {
    UpdatePukField();
}

void TForm1::UpdatePukField() {
    if (!CbUsePuk->isChecked()) {
        EdPUK->setEnabled(false);
        EdPUK->setText(QStringLiteral("<не використовується>"));
        return;
    }
    if (modeCR) {
        EdPUK->setEnabled(false);
        EdPUK->setText(QStringLiteral("<Адмініистративний>"));
    } else if (!EdPUK->isEnabled()) {
        EdPUK->setText(QString::fromStdString(GenerateUnblockCode()));
        EdPUK->setEnabled(true);
    }
}
