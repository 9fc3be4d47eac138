#pragma once
// TConfirm1Dlg: asks the operator to confirm the destruction of the carrier's
// keys and data before the first initialization of a program run.

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TConfirm1Dlg : public QDialog {
    Q_OBJECT
  public:
    explicit TConfirm1Dlg(QWidget* parent = nullptr);

    // Shows the warning modally; true only when the operator pressed
    // "Підтверджую". Enter and Esc at once cancel: the focus starts on the
    // cancel button, which is both the default and the cancel button.
    bool Execute();

    // The warning, line by line with CR LF between the lines.
    static QString WarningText();

  private:
    // Read by tests through TConfirm1DlgTestAccess (tests/unit/app), which
    // sets nothing.
    friend class TConfirm1DlgTestAccess;

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LabelMsg = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
