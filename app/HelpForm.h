#pragma once
// THelpDlg: the window with the operator's manual. The manual is compiled into
// the program as the resource HELPTXT (RTF, code page 1251) and read once,
// when the window is created.

#include <QDialog>

class QTextEdit;

inline constexpr int kHelpMinWidth = 200;
inline constexpr int kHelpMinHeight = 160;

class THelpDlg : public QDialog {
    Q_OBJECT
  public:
    explicit THelpDlg(QWidget* parent = nullptr);

    // Loads the manual into RichEdit1.
    void FormCreate();
    // Keeps RichEdit1 6 pixels narrower and 8 pixels lower than the client area.
    void FormResize();

    // How many times the manual was read from the resource.
    int LoadCount() const { return loadCount; }

    // Opens no larger than the screen's available area: at a large scale
    // factor the window as drawn is wider than a small screen.
    void setVisible(bool visible) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Read by tests through THelpDlgTestAccess (tests/unit/app), which sets
    // nothing.
    friend class THelpDlgTestAccess;

    QTextEdit* RichEdit1 = nullptr;
    int loadCount = 0;
};
