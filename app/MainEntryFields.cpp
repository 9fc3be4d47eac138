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
        SetTextBeyondLimit(EdPUK, QStringLiteral("<не використовується>"), kCodeFieldLimit);
        return;
    }
    if (modeCR) {
        EdPUK->setEnabled(false);
        SetTextBeyondLimit(EdPUK, QStringLiteral("<Адмініистративний>"), kCodeFieldLimit);
    } else if (!EdPUK->isEnabled()) {
        EdPUK->setMaxLength(kCodeFieldLimit);
        EdPUK->setText(QString::fromStdString(GenerateUnblockCode()));
        EdPUK->setEnabled(true);
    }
}
