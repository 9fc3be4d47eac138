#pragma once
// TForm1: the main window. It lists the PC/SC readers, recognizes the token in
// the selected reader from its ATR, polls that reader for card presence, and
// holds the entry fields of an initialization.

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "KeyFile.h"
#include "RunRequest.h"
#include "TokenRecognition.h"
#include "WinPCSC.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QInputMethodEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class MaskedCardPassword;
class ReaderWatcher;
class THelpDlg;
class TConfirm1Dlg;
class TFinalDlg;

inline constexpr int kTimerIntervalMs = 300;
inline constexpr int kDeviceChangePauseMs = 15;
inline constexpr int kCodeFieldLimit = 8;

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    enum class MessageKind { Information, Error };
    using MessageSink = std::function<void(MessageKind, const QString&)>;

    struct Settings {
        pcsc::WinPCSC* api = nullptr;  // default: the platform's PC/SC
        bool watchReaders = true;      // run the reader watcher thread
        bool useCommandLine = true;    // take the parameters from the process
        // The card password the program entry took at start. When there is
        // none, the window takes it from the environment itself (as tests
        // provide it); a missing or malformed one stops every run.
        std::shared_ptr<const MaskedCardPassword> cardPassword;
    };

    TForm1();
    explicit TForm1(const Settings& settings);
    ~TForm1() override;

    // The dialogs the program entry creates after the main window.
    void SetDialogs(THelpDlg* help, TConfirm1Dlg* confirm, TFinalDlg* final);

    // Parameters as the command line gives them, without the program's path.
    void SetParameters(const QStringList& params) { parameters = params; }
    // Where start-up notices, the usage text and key-file errors go; by default
    // a modal message dialog with one OK button.
    void SetMessageSink(MessageSink sink) { messageSink = std::move(sink); }
    // Whether the Ctrl key is down now; by default the keyboard's state.
    void SetCtrlProbe(std::function<bool()> probe) { ctrlProbe = std::move(probe); }

    // Start-up and options.
    void FormCreate();
    void FormShow();
    void ParseOptions();
    void ShowUsage();
    bool LoadCrKeyFile(const QString& f);

    // Device list, recognition and polling.
    void FillDeviceList();
    void WMDeviceChange();
    void WMUpdateDevice();
    void CbDevChange();
    void ClassifyAtr(const uint8_t* atr, int32_t atrSize);
    void EnableInitButton(bool enabled);
    void ShowDeviceState();
    void Timer1Timer();

    // Entry fields. A key press handler may set `key` to 0 to drop the
    // character; `origin` is null when another handler calls it.
    void EdPINKeyPress(QObject* origin, char16_t& key);
    void EdPINKeyDown(QObject* origin, int key, Qt::KeyboardModifiers shift);
    void EdPINMouseDown(QObject* origin, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                        int y);
    void EdPUKKeyPress(QObject* origin, char16_t& key);
    void CbUsePukClick();
    void UpdatePukField();

    // Menu.
    void Emission1Click();
    // Runs a handler that may raise: what it raises reaches the operator in an
    // error box and never the event loop.
    void Guarded(const std::function<void()>& handler);
    void ShowMessageBox(const QString& text);
    bool ShowProgress(int percent);
    void Exit1Click();
    void HmInstrClick();
    void HmAboutClick();

    // Text of the token state for the status line.
    QString DeviceStateText() const;
    bool CloseRequested() const { return closeRequested; }

    // A termination signal: the program ends as closing the window ends it,
    // but never in the middle of a run: then once the run's result window or
    // error box has been closed.
    void TerminationRequested();

  protected:
    // Key presses, mouse presses and input-method text of EdPIN and EdPUK.
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void BuildControls();
    // Queues an evaluation of the selected reader behind the events already
    // waiting: posted, never run from inside the caller.
    void PostUpdateDevice();
    // Shows a text longer than the field's operator limit (a bracketed note or
    // the placeholder); the limit holds for typing once `limit` is set again.
    static void SetTextBeyondLimit(QLineEdit* field, const QString& text, int limit);
    bool FilterCodeFieldKey(QLineEdit* field, QKeyEvent* e);
    void FilterCodeFieldInput(QLineEdit* field, QInputMethodEvent* e);
    void BuildMenu();
    void RequestClose();
    void ShowMessage(MessageKind kind, const QString& text);
    bool CtrlHeld() const;
    // The validation of the entries before a run; false after showing why not.
    // The run the entries ask for, codes as the card layer takes them (UTF-8).
    RunRequest RequestFromEntries() const;
    bool EntriesValid();
    pcsc::WinPCSC& Api() const;

    // Read by tests through TForm1TestAccess (tests/unit/app), which sets nothing.
    friend class TForm1TestAccess;

    std::string ReaderName;
    TNkiState nkiState = nsNone;
    int32_t nkiSubtype = 0;

    // Fields, in the order the window declares them.
    bool firstMsg = true;
    bool firstPinKey = true;
    std::string timerReader;
    int32_t timerState = 0;
    bool timerActive = false;
    uint8_t maxPinTries = kDefaultPinTries;
    bool modeAdmin = false;
    bool modeCR = false;
    CrKey crKey16{};

    // Controls, each with its name as its object name.
    QLabel* Label1 = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* CbDev = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* EdUserInfo = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* EdPIN = nullptr;
    QLabel* Label5 = nullptr;
    QCheckBox* CbUsePuk = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* EdPUK = nullptr;
    QLabel* LabelState = nullptr;
    QPushButton* BtInit = nullptr;
    QFrame* Panel3 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* LabelPrc = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* ServiceMenu = nullptr;
    QAction* Emission1 = nullptr;

    Settings settings;
    QStringList parameters;
    MessageSink messageSink;
    std::function<bool()> ctrlProbe;
    bool shown = false;
    bool closeRequested = false;
    THelpDlg* HelpDlg = nullptr;
    TConfirm1Dlg* Confirm1Dlg = nullptr;
    TFinalDlg* FinalDlg = nullptr;
    std::unique_ptr<ReaderWatcher> watcher;
    // From the start of the card work until Emission1Click returns, its result
    // window or error box included.
    bool runInProgress = false;
    bool endAfterRun = false;
};
