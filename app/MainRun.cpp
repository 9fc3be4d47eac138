// TForm1: the initialization run started by the button or by F5.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <exception>
#include <optional>

#include "CardErrors.h"
#include "CardPassword.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "MainDi.h"
#include "MaskedCardPassword.h"
#include "ProgressFloor.h"
#include "RunChecks.h"
#include "RunInputDrain.h"
#include "StagedText.h"
#include "TokenRun.h"

namespace {

constexpr int kAdminPauseMs = 200;

// Keeps `flag` set while the run is in progress and calls `atEnd` when it is over.
class RunInProgress {
  public:
    RunInProgress(bool& flag, std::function<void()> atEnd) : flag(flag), atEnd(std::move(atEnd)) {
        flag = true;
    }
    ~RunInProgress() {
        flag = false;
        atEnd();
    }
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

  private:
    bool& flag;
    std::function<void()> atEnd;
};

}  // namespace

bool TForm1::CtrlHeld() const {
    if (ctrlProbe) {
        return ctrlProbe();
    }
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

void TForm1::ShowMessageBox(const QString& text) {
    ShowMessage(MessageKind::Error, text);
}

bool TForm1::ShowProgress(int percent) {
    LabelPrc->setText(QString::number(percent) + QStringLiteral("%"));
    LabelPrc->adjustSize();
    LabelPrc->repaint();
    ProgressBar1->setValue(percent == 0 ? kProgressFloor : percent);
    return true;
}

void TForm1::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const Exception& e) {
        ShowMessage(MessageKind::Error, QString::fromStdString(e.Message()));
    } catch (const std::exception& e) {
        ShowMessage(MessageKind::Error, QString::fromStdString(e.what()));
    }
}

RunRequest TForm1::RequestFromEntries() const {
    RunRequest request;
    request.reader = CbDev->currentText().toStdString();
    request.pin = StagedText(EdPIN->text()).get();
    // A disabled field shows a note, not a code.
    if (EdPUK->isEnabled()) {
        request.unblockCode = StagedText(EdPUK->text()).get();
    }
    request.pinTries = maxPinTries;
    if (modeCR) {
        request.adminKey = crKey16;
    }
    request.label = EdUserInfo->text().toStdString();
    return request;
}

bool TForm1::EntriesValid() {
    const std::optional<RequestProblem> problem =
        CheckRequest(RequestFromEntries(), [this] { return CtrlHeld(); });
    if (!problem) {
        return true;
    }
    ShowMessageBox(QString::fromStdString(problem->text));
    switch (problem->field) {
        case RequestField::Pin:
            EdPIN->setFocus();
            break;
        case RequestField::UnblockCode:
            EdPUK->setFocus();
            break;
        case RequestField::Label:
            EdUserInfo->setFocus();
            break;
        case RequestField::Reader:
            break;
    }
    return false;
}

void TForm1::Emission1Click() {
    if (!EntriesValid()) {
        return;
    }
    if (firstMsg) {
        if (Confirm1Dlg == nullptr || !Confirm1Dlg->Execute()) {
            return;
        }
        firstMsg = false;
        repaint();
    }
    if (nkiSubtype != kSubtype521 && nkiSubtype != kSubtype522) {
        return;
    }
    // Unmasked for this run only; the run's object wipes its own copy.
    std::optional<CardPassword> password;
    if (settings.cardPassword) {
        password = settings.cardPassword->Unmask();
    }
    if (!password) {
        ShowMessageBox(QString::fromStdString(NoCardPasswordText(kCardPasswordVariable)));
        return;
    }

    const RunInProgress inProgress(runInProgress, [this] {
        if (endAfterRun) {
            TerminationRequested();
        }
    });
    timerActive = false;
    RunSettings run;
    run.model = nkiSubtype;
    run.progress = [this](int percent) { ShowProgress(percent); };
    const RunResult result = RunToken(RequestFromEntries(), run, *password, Api());
    password.reset();
    if (result.outcome == RunOutcome::Initialized) {
        ProgressBar1->hide();
        ProgressBar1->show();
        repaint();
        ShowDeviceState();
    }
    timerActive = true;
    if (result.outcome == RunOutcome::Initialized && modeAdmin) {
        QThread::msleep(kAdminPauseMs);
    }
    // Whatever the operator clicked or pressed while the run kept the window
    // busy is stale now, before any window of the run's end can take it.
    DropInputQueuedSoFar(*this);
    switch (result.outcome) {
        case RunOutcome::Initialized:
            break;
        case RunOutcome::NotStarted:
            ShowMessageBox(QString::fromStdString(result.text));
            // The window's view of the reader is out of date: look again.
            PostUpdateDevice();
            return;
        case RunOutcome::Failed:
            ShowMessage(MessageKind::Error, QString::fromStdString(result.text));
            return;
        case RunOutcome::PartlyInitialized:
            ShowMessage(MessageKind::Error, QString::fromStdString(result.text) +
                                                QStringLiteral("\r\n") +
                                                QString::fromUtf8(kPartlyInitializedText));
            return;
        case RunOutcome::Skipped:
            // The window asks no question about the serial number: never here.
            return;
    }
    if (!modeAdmin && FinalDlg != nullptr) {
        FinalDlg->Execute(EdPIN->text(), EdPUK->text());
    }
    ShowProgress(0);
}

void TForm1::TerminationRequested() {
    if (runInProgress) {
        // Ending between two commands would leave the card half initialized,
        // and the operator has yet to read the new codes.
        endAfterRun = true;
        return;
    }
    // Every event loop returns, a dialog's too. During start-up the program's
    // own loop has not begun yet and would start anew: the window then closes
    // once start-up is over.
    RequestClose();
    QCoreApplication::exit(0);
}
