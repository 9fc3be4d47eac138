#pragma once
// TConfirm1Dlg: asks the operator to confirm the destruction of the carrier's keys.

#include <QDialog>

class TConfirm1Dlg : public QDialog {
    Q_OBJECT
  public:
    explicit TConfirm1Dlg(QWidget* parent = nullptr);
};
