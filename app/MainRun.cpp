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
#include "CardFormat.h"
#include "CardPassword.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "EntryRules.h"
#include "MainDi.h"
#include "MaskedCardPassword.h"
#include "ProgressFloor.h"
#include "RunInputDrain.h"
#include "RunTarget.h"
#include "StagedText.h"
#include "VtEmis521Card.h"
#include "Wipe.h"

namespace {

constexpr int kMinCodeLength = 4;
constexpr int kLabelLimitBytes = 32;
constexpr int kAdminPauseMs = 200;
constexpr uint8_t kPukTries = 0x33;
constexpr uint8_t kCrKeyTries = 0xEE;
// A PIN everybody knows; refused unless Ctrl is held.
const QString kWellKnownPin = QStringLiteral("40719253");

// Under the card layer's text once the run has sent the carrier something that
// changes it: the carrier is then neither as it was nor initialized.
const QString kPartlyInitialized =
    QStringLiteral("Носій може бути частково ініціалізований, ініціалізацію потрібно повторити");

// Why a run ended before its first command: the reader no longer holds the
// token the window recognized. Nothing was sent, so nothing is partly done.
const QString kNoCarrier = QStringLiteral("Носій не підключений. Ініціалізацію не розпочато.");
const QString kNotRecognized =
    QStringLiteral("Носій у пристрої не розпізнано або замінено. Ініціалізацію не розпочато.");

// Leaves the card work before the first command; carries the operator's text.
struct RunNotStarted {
    QString text;
};

// Ends the run's object whatever way the card work ends, and resumes polling.
// Keeps whether the object had sent a writing command, for the error text.
class RunEnd {
  public:
    RunEnd(std::unique_ptr<TVtEmis507Rdr>& rdr, bool& timerActive, bool& writingSent)
        : rdr(rdr), timerActive(timerActive), writingSent(writingSent) {}
    ~RunEnd() {
        writingSent = rdr->WritingCommandSent();
        rdr.reset();
        timerActive = true;
    }
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;

  private:
    std::unique_ptr<TVtEmis507Rdr>& rdr;
    bool& timerActive;
    bool& writingSent;
};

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

bool TForm1::EntriesValid() {
    if (CbDev->currentText().isEmpty()) {
        ShowMessageBox(QStringLiteral("Не вказано ім'я пристрою."));
        return false;
    }
    const QString pin = EdPIN->text();
    // Ctrl is read anew for each check it can skip.
    if (!CtrlHeld() && pin.size() < kMinCodeLength) {
        ShowMessageBox(QStringLiteral("Довжина ПІН-кода не може бути менше 4 символів"));
        EdPIN->setFocus();
        return false;
    }
    if (!CtrlHeld() && pin == kWellKnownPin) {
        ShowMessageBox(QStringLiteral("Введений ПІН-код є загальновідомим і має бути змінений"));
        EdPIN->setFocus();
        return false;
    }
    // Catches the untouched field: its placeholder is longer than any PIN.
    if (pin.size() > kCodeFieldLimit) {
        ShowMessageBox(QStringLiteral("Значення ПІН-кода повинно бути вказане"));
        EdPIN->setFocus();
        return false;
    }
    if (!CtrlHeld() && EdPUK->text().size() < kMinCodeLength) {
        ShowMessageBox(QStringLiteral("Довжина Кода розблокування не може бути менше 4 символів"));
        EdPUK->setFocus();
        return false;
    }
    if (EdUserInfo->text().toUtf8().size() > kLabelLimitBytes) {
        ShowMessageBox(
            QStringLiteral("Назва занадто довга, максимальна довжина від 16 до 32 "
                           "символів в залежності від мови, яка використовується"));
        EdUserInfo->setFocus();
        return false;
    }
    // Pasted text is not filtered as typed text is, and what the card receives
    // must be what the operator sees.
    const StagedText pinBytes(pin);
    const StagedText pukBytes(EdPUK->text());
    if (!IsCardCodeText(pinBytes.get())) {
        ShowMessageBox(
            QStringLiteral("ПІН-код може містити лише латинські літери, цифри, "
                           "пробіл та інші символи англійської розкладки клавіатури"));
        EdPIN->setFocus();
        return false;
    }
    // A disabled field shows a note, not a code.
    if (EdPUK->isEnabled() && !IsCardCodeText(pukBytes.get())) {
        ShowMessageBox(
            QStringLiteral("Код розблокування може містити лише латинські літери, "
                           "цифри, пробіл та інші символи англійської розкладки "
                           "клавіатури"));
        EdPUK->setFocus();
        return false;
    }
    // A space at an end is seen neither in the field nor in the result, yet
    // would have to be typed at every use of the code. Inner spaces are seen.
    if (HasSpaceAtEnds(pinBytes.get())) {
        ShowMessageBox(QStringLiteral("ПІН-код не може починатися або закінчуватися пробілом"));
        EdPIN->setFocus();
        return false;
    }
    if (EdPUK->isEnabled() && HasSpaceAtEnds(pukBytes.get())) {
        ShowMessageBox(
            QStringLiteral("Код розблокування не може починатися або закінчуватися пробілом"));
        EdPUK->setFocus();
        return false;
    }
    if (LabelHasHiddenCharacter(EdUserInfo->text().toStdString())) {
        ShowMessageBox(QStringLiteral("Назва не може містити керівних або невидимих символів"));
        EdUserInfo->setFocus();
        return false;
    }
    return true;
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
        ShowMessageBox(QStringLiteral(
            "Не задано пароль адміністрування носіїв. Змінна середовища KTINIT_CARD_PASSWORD "
            "має містити рівно 8 цифр. Зверніться до адміністратора."));
        return;
    }

    const RunInProgress inProgress(runInProgress, [this] {
        if (endAfterRun) {
            TerminationRequested();
        }
    });
    timerActive = false;
    if (nkiSubtype == kSubtype522) {
        Rdr = std::make_unique<TVtEmis522Rdr>(Api());
    } else {
        Rdr = std::make_unique<TVtEmis507Rdr>(Api());
    }
    Rdr->OnProgress = [this](int percent) { return ShowProgress(percent); };
    Rdr->SetName(CbDev->currentText().toStdString());
    Rdr->SetExclusive(false);
    bool writingSent = false;
    std::optional<QString> notStartedText;
    std::optional<QString> failureText;
    try {
        RunEnd end(Rdr, timerActive, writingSent);
        Rdr->SetUserInfo(1, EdUserInfo->text().toStdString());
        {
            StagedText pin(EdPIN->text());
            StagedText puk(EdPUK->text());
            Rdr->SetPIN(pin.get(), TryCounterByte(maxPinTries));
            Rdr->SetPUK(puk.get(), CbUsePuk->isChecked() ? kPukTries : 0x00);
        }
        if (modeCR) {
            Rdr->SetPUK(std::string(), 0x00);
            Rdr->SetCRKey(crKey16, kCrKeyTries);
        }
        Rdr->SetCardPassword(*password);
        password.reset();
        Rdr->ConnectMyCard();
        // Without a connection there is nothing to begin, and the failed
        // connection's code must stay to tell why.
        if (Rdr->CardHandle() != 0) {
            Rdr->BeginExclusive();
        }
        // The token recognized when the window last looked may have been pulled
        // or exchanged since: the script, card password and all, goes only to a
        // token of the model the run was made for, as the connection reports it.
        switch (CheckRunTarget(*Rdr, nkiSubtype)) {
            case RunTarget::Recognized:
                break;
            case RunTarget::NoCard:
                throw RunNotStarted{kNoCarrier};
            case RunTarget::NotRecognized:
                throw RunNotStarted{kNotRecognized};
            case RunTarget::ConnectionFailed:
                throw ECardError(Rdr->ErrorStr());
        }
        Rdr->Emis();
        Rdr->EndExclusive();
        ProgressBar1->hide();
        ProgressBar1->show();
        repaint();
        ShowDeviceState();
    } catch (const RunNotStarted& notStarted) {
        notStartedText = notStarted.text;
    } catch (const std::exception& e) {
        failureText = QString::fromStdString(e.what());
        if (writingSent) {
            *failureText += QStringLiteral("\r\n") + kPartlyInitialized;
        }
    }
    const bool initialized = !notStartedText && !failureText;
    if (initialized && modeAdmin) {
        QThread::msleep(kAdminPauseMs);
    }
    // Whatever the operator clicked or pressed while the run kept the window
    // busy is stale now, before any window of the run's end can take it.
    DropInputQueuedSoFar(*this);
    if (notStartedText) {
        ShowMessageBox(*notStartedText);
        // The window's view of the reader is out of date: look again.
        PostUpdateDevice();
        return;
    }
    if (failureText) {
        ShowMessage(MessageKind::Error, *failureText);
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
