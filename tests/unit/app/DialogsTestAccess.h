#pragma once
// What tests see of the dialogs: their controls, read only. Each dialog
// befriends its class here; nothing here sets a field (tests change a dialog
// through its controls, as the operator does).

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "HelpForm.h"

class TConfirm1DlgTestAccess {
  public:
    explicit TConfirm1DlgTestAccess(const TConfirm1Dlg& dialog) : dialog(&dialog) {}

    QFrame* Bevel1() const { return dialog->Bevel1; }
    QLabel* Label1() const { return dialog->Label1; }
    QLabel* LabelMsg() const { return dialog->LabelMsg; }
    QPushButton* OKBtn() const { return dialog->OKBtn; }
    QPushButton* CancelBtn() const { return dialog->CancelBtn; }

  private:
    const TConfirm1Dlg* dialog;
};

class TFinalDlgTestAccess {
  public:
    explicit TFinalDlgTestAccess(const TFinalDlg& dialog) : dialog(&dialog) {}

    QFrame* Bevel1() const { return dialog->Bevel1; }
    QLabel* Label1() const { return dialog->Label1; }
    QLabel* Label2() const { return dialog->Label2; }
    QLabel* Label3() const { return dialog->Label3; }
    QLabel* Label6() const { return dialog->Label6; }
    QPushButton* OKBtn() const { return dialog->OKBtn; }
    QLineEdit* EdPin() const { return dialog->EdPin; }
    QLineEdit* EdPuk() const { return dialog->EdPuk; }

  private:
    const TFinalDlg* dialog;
};

class THelpDlgTestAccess {
  public:
    explicit THelpDlgTestAccess(const THelpDlg& dialog) : dialog(&dialog) {}

    QTextEdit* RichEdit1() const { return dialog->RichEdit1; }

  private:
    const THelpDlg* dialog;
};
