#pragma once
// TFinalDlg: reports a finished initialization with the new codes.

#include <QDialog>

class TFinalDlg : public QDialog {
    Q_OBJECT
  public:
    explicit TFinalDlg(QWidget* parent = nullptr);
};
