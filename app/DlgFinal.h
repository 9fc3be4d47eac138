#pragma once
// TFinalDlg: reports a finished initialization and shows the PIN and unblock
// code that were set, in read-only fields the operator can select and copy.

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TFinalDlg : public QDialog {
    Q_OBJECT
  public:
    explicit TFinalDlg(QWidget* parent = nullptr);

    // Shows `pin` and `puk` modally until the operator closes the dialog. A
    // bracketed `puk` ("<...>") means that no unblock code was set: "-" is
    // shown instead, in a disabled field. The fields are emptied on closing.
    void Execute(const QString& pin, const QString& puk);

    // The form sees every key press first: Esc closes the dialog. Sets `key`
    // to 0 when the key has been used.
    void FormKeyPress(QObject* sender, char16_t& key);

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Read by tests through TFinalDlgTestAccess (tests/unit/app), which sets
    // nothing.
    friend class TFinalDlgTestAccess;

    QFrame* Bevel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* OKBtn = nullptr;
    QLineEdit* EdPin = nullptr;
    QLineEdit* EdPuk = nullptr;

    // Sizes the code fields from the font for the widest codes, and the bevel
    // and the dialog around them.
    void LayOutCodeFields();
};
