// TForm1: the initialization run started by the button or by F5.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <exception>

#include "CardErrors.h"
#include "CardFormat.h"
#include "CardPassword.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "MainDi.h"
#include "MaskedCardPassword.h"
#include "ProgressFloor.h"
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

// Whether the card can hold `code` as shown: one byte per character, and only
// characters that print as themselves. Anything else is cut inside its bytes
// or is invisible on screen.
bool IsCardCodeText(const QString& code) {
    return std::all_of(code.begin(), code.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; });
}

// Whether `text` holds a character that is not shown as a character of its
// own: a control character, or one of the marks that reorder the text around
// them on screen while the bytes keep their order.
bool HasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        const bool bidiControl = u == 0x061C || u == 0x200E || u == 0x200F ||
                                 (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        return c.category() == QChar::Other_Control || bidiControl;
    });
}

// A field's text as the card layer takes it; wiped when it goes.
class StagedText {
  public:
    explicit StagedText(const QString& text) {
        // Converted through a buffer of our own, so that it can be wiped.
        QByteArray utf8 = text.toUtf8();
        bytes.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        SecureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    }
    ~StagedText() { SecureWipe(bytes); }
    StagedText(const StagedText&) = delete;
    StagedText& operator=(const StagedText&) = delete;
    const std::string& get() const { return bytes; }

  private:
    std::string bytes;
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
    if (!IsCardCodeText(pin)) {
        ShowMessageBox(
            QStringLiteral("ПІН-код може містити лише латинські літери, цифри, "
                           "пробіл та інші символи англійської розкладки клавіатури"));
        EdPIN->setFocus();
        return false;
    }
    // A disabled field shows a note, not a code.
    if (EdPUK->isEnabled() && !IsCardCodeText(EdPUK->text())) {
        ShowMessageBox(
            QStringLiteral("Код розблокування може містити лише латинські літери, "
                           "цифри, пробіл та інші символи англійської розкладки "
                           "клавіатури"));
        EdPUK->setFocus();
        return false;
    }
    if (HasControlCharacter(EdUserInfo->text())) {
        ShowMessageBox(QStringLiteral("Назва не може містити керівних символів"));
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
        Rdr->BeginExclusive();
        Rdr->Emis();
        Rdr->EndExclusive();
        ProgressBar1->hide();
        ProgressBar1->show();
        repaint();
        ShowDeviceState();
    } catch (const std::exception& e) {
        QString text = QString::fromStdString(e.what());
        if (writingSent) {
            text += QStringLiteral("\r\n") + kPartlyInitialized;
        }
        ShowMessage(MessageKind::Error, text);
        return;
    }
    if (modeAdmin) {
        QThread::msleep(kAdminPauseMs);
    } else if (FinalDlg != nullptr) {
        FinalDlg->Execute(EdPIN->text(), EdPUK->text());
    }
    ShowProgress(0);
}
