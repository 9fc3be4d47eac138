#pragma once
// THelpDlg: the window with the operator's manual.

#include <QDialog>

class THelpDlg : public QDialog {
    Q_OBJECT
  public:
    explicit THelpDlg(QWidget* parent = nullptr);
};
