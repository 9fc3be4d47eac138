// TForm1: first showing, command-line options and the administrative key file.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>

#include "MainDi.h"
#include "Options.h"
#include "PinTries.h"
#include "VeltraCard.h"

// Turns the command line into the settings of later runs and picks the reader to start with.
// FormShow parses the options first, because a loaded key file sets modeCR, which ticks and locks
// the unblock-code switch. It then fills the reader list, selects the first entry and moves to the
// reader EnumReaders returns, if the list has it. The evaluation of the selected reader is queued
// last, so it sees the final choice.
void TForm1::FormShow() {
    ParseOptions();
    if (modeCR) {
        CbUsePuk->setChecked(true);
        CbUsePukClick();
        CbUsePuk->setEnabled(false);
    }
    FillDeviceList();
    if (CbDev->count() > 0) {
        CbDev->setCurrentIndex(0);
    }
    std::string withCard;
    {
        TVeltraCard card(Api());
        withCard = card.EnumReaders(true, 1);
    }
    if (!withCard.empty()) {
        // MatchFixedString ignores letter case; -1 means no match and keeps the first reader
        // selected.
        int index = CbDev->findText(QString::fromStdString(withCard), Qt::MatchFixedString);
        if (index >= 0) {
            CbDev->setCurrentIndex(index);
        }
    }
    // Evaluated once showing has returned and the window is up.
    PostUpdateDevice();
}

void TForm1::ParseOptions() {
    // Help wins over the other options: the early return leaves the modes, the try count and the
    // key untouched.
    if (HasSwitch(parameters, QStringLiteral("?")) || HasSwitch(parameters, QStringLiteral("h"))) {
        ShowUsage();
        return;
    }
    modeAdmin = HasSwitch(parameters, QStringLiteral("admin"));

    QString tries = GetOptionValue(parameters, QStringLiteral("t"));
    if (!tries.isEmpty()) {
        // Only a value in range is taken: a wider integer must not wrap into
        // the 8-bit field and pass as another count.
        const std::optional<int> value = ParsePinTries(tries.toStdString());
        // A bare cast would turn 261 into 5. A refused value leaves maxPinTries as it was.
        if (value) {
            maxPinTries = static_cast<uint8_t>(*value);
        } else {
            ShowUsage();
        }
    }

    QString keyFile = GetOptionValue(parameters, QStringLiteral("cr:"));
    if (!keyFile.isEmpty() && !LoadCrKeyFile(keyFile)) {
        RequestClose();
    }

    // Comes after the -t value is taken, so the notice shows the count in force.
    if (modeAdmin) {
        ShowMessage(MessageKind::Information,
                    QStringLiteral("Програма будет запущена в адміністративному режимі:\r\n"
                                   " - очікувати підтвердження користувачем - ні\r\n"
                                   " - кількість спроб введення ПІН-кода     - ") +
                        QString::number(maxPinTries) + QStringLiteral("\r\n"));
    }
}

void TForm1::ShowUsage() {
    ShowMessage(
        MessageKind::Information,
        QStringLiteral("Прапорці і параметри:\r\n"
                       " -admin  - не очікувати підтвердження операції користувачем\r\n"
                       " -tXX   - встановити кількість спроб введення ПІН-кода, від 2 до 14\r\n"
                       " -cr:keyfile  - встановити ключ для адміністративного розблокування\r\n"));
    RequestClose();
}

// Sets modeCR on Loaded alone, and RequestFromEntries passes crKey16 on only under modeCR, so a
// failed read never supplies a key. On false, after the message, ParseOptions requests the close.
bool TForm1::LoadCrKeyFile(const QString& f) {
    switch (ReadKeyFile(QFile::encodeName(f).toStdString(), crKey16)) {
        case KeyFileResult::Loaded:
            modeCR = true;
            return true;
        // The window's one text for a file it cannot open.
        case KeyFileResult::NotFound:
        case KeyFileResult::CannotOpen:
            ShowMessage(MessageKind::Error,
                        QStringLiteral("Файл ") + f + QStringLiteral(" не знайдений"));
            return false;
        case KeyFileResult::ReadFailed:
        case KeyFileResult::WrongFormat:
            break;
    }
    ShowMessage(MessageKind::Error,
                QStringLiteral("Файл ") + f + QStringLiteral(" має неправильний формат"));
    return false;
}
