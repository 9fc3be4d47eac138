// TForm1: the device list, recognition of the token in the selected reader and
// presence polling.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <array>

#include "CardFormat.h"
#include "MainDi.h"
#include "StartupMeasure.h"
#include "TokenStateText.h"
#include "VeltraCard.h"

namespace {
// What a state query fills: a longer ATR reports its length only, and no token
// has one that long.
using AtrBuffer = std::array<uint8_t, kMaxQueryAtr>;
}  // namespace

void TForm1::FillDeviceList() {
    // ReaderName follows the selection only once the selection is evaluated; a
    // refill between the preselection at showing and its evaluation must keep
    // the preselected reader, or that evaluation finds nothing selected.
    const std::string remembered =
        CbDev->currentIndex() >= 0 ? CbDev->currentText().toStdString() : ReaderName;
    CbDev->clear();
    {
        TVeltraCard card(Api());
        for (int id = 1;; ++id) {
            std::string name = card.EnumReaders(false, id);
            if (name.empty()) {
                break;
            }
            CbDev->addItem(QString::fromStdString(name));
        }
    }
    int index = CbDev->findText(QString::fromStdString(remembered), Qt::MatchFixedString);
    CbDev->setCurrentIndex(index);
    if (index < 0) {
        nkiState = nsAbsent;
        ShowDeviceState();
    }
}

void TForm1::WMDeviceChange() {
    QThread::msleep(kDeviceChangePauseMs);
    FillDeviceList();
}

void TForm1::PostUpdateDevice() {
    QMetaObject::invokeMethod(this, &TForm1::WMUpdateDevice, Qt::QueuedConnection);
}

void TForm1::WMUpdateDevice() {
    CbDevChange();
}

void TForm1::CbDevChange() {
    if (CbDev->currentIndex() >= 0) {
        ReaderName = CbDev->currentText().toStdString();
    }
    CbDev->repaint();
    nkiState = nsNone;
    AtrBuffer atr{};
    int atrSize = 0;
    {
        TVeltraCard card(Api());
        card.GetReaderState(ReaderName, atr.data(), atrSize);
    }
    if (atrSize == 0) {
        nkiState = nsAbsent;
    } else {
        ClassifyAtr(atr.data(), atrSize);
        if (nkiState == nsActive) {
            ShowDeviceState();
        }
    }
    EnableInitButton(nkiState == nsActive);
    ShowDeviceState();
    timerReader = ReaderName;
    timerState = nkiState;
    timerActive = true;
    ReportFirstEvaluation();
}

void TForm1::ClassifyAtr(const uint8_t* atr, int32_t atrSize) {
    AtrClass found = ClassifyAtrBytes(atr, atrSize);
    nkiState = found.state;
    if (found.state == nsActive) {
        nkiSubtype = found.subtype;
    }
}

void TForm1::EnableInitButton(bool enabled) {
    BtInit->setEnabled(enabled);
}

QString TForm1::DeviceStateText() const {
    return QString::fromUtf8(StateText(nkiState, nkiSubtype));
}

void TForm1::ShowDeviceState() {
    LabelState->setText(DeviceStateText());
    repaint();
}

void TForm1::Timer1Timer() {
    if (!timerActive || timerReader.empty()) {
        return;
    }
    AtrBuffer atr{};
    int atrSize = 0;
    {
        TVeltraCard card(Api());
        card.GetReaderState(timerReader, atr.data(), atrSize);
    }
    const bool absentBefore = timerState == nsAbsent;
    if ((atrSize == 0 && !absentBefore) || (atrSize != 0 && absentBefore)) {
        PostUpdateDevice();
    }
}
