#pragma once
// What tests see of the main window: its controls, found by their object
// names, and its state, read only. The window befriends this class; nothing
// here sets a field (tests change the window through its controls and its
// seams: Settings, SetParameters, SetMessageSink, SetCtrlProbe).

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>
#include <string>

#include "MainDi.h"

class TForm1TestAccess {
  public:
    explicit TForm1TestAccess(const TForm1& form) : form(&form) {}

    // The control named `name`; throws when the window has no such control of
    // type T, so that a test fails instead of crashing.
    template <typename T>
    T* Control(const QString& name) const {
        T* control = form->findChild<T*>(name);
        if (control == nullptr) {
            throw std::logic_error("the window has no control " + name.toStdString());
        }
        return control;
    }
    QComboBox* CbDev() const { return Control<QComboBox>(QStringLiteral("CbDev")); }
    QLineEdit* EdUserInfo() const { return Control<QLineEdit>(QStringLiteral("EdUserInfo")); }
    QLineEdit* EdPIN() const { return Control<QLineEdit>(QStringLiteral("EdPIN")); }
    QCheckBox* CbUsePuk() const { return Control<QCheckBox>(QStringLiteral("CbUsePuk")); }
    QLineEdit* EdPUK() const { return Control<QLineEdit>(QStringLiteral("EdPUK")); }
    QLabel* LabelState() const { return Control<QLabel>(QStringLiteral("LabelState")); }
    QPushButton* BtInit() const { return Control<QPushButton>(QStringLiteral("BtInit")); }
    QProgressBar* ProgressBar1() const {
        return Control<QProgressBar>(QStringLiteral("ProgressBar1"));
    }
    QLabel* LabelPrc() const { return Control<QLabel>(QStringLiteral("LabelPrc")); }
    // The hidden menu's item that F5 triggers.
    QAction* Emission1() const { return Control<QAction>(QStringLiteral("Emission1")); }

    const std::string& ReaderName() const { return form->ReaderName; }
    TNkiState nkiState() const { return form->nkiState; }
    int32_t nkiSubtype() const { return form->nkiSubtype; }
    bool firstMsg() const { return form->firstMsg; }
    bool firstPinKey() const { return form->firstPinKey; }
    const std::string& timerReader() const { return form->timerReader; }
    bool timerActive() const { return form->timerActive; }
    uint8_t maxPinTries() const { return form->maxPinTries; }
    bool modeAdmin() const { return form->modeAdmin; }
    bool modeCR() const { return form->modeCR; }
    const CrKey& crKey16() const { return form->crKey16; }
    // The presence poll's timer.
    QTimer* Timer1() const { return Control<QTimer>(QStringLiteral("Timer1")); }

  private:
    const TForm1* form;
};
