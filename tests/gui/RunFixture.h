#pragma once
// A main window with its dialogs on the real PC/SC stack: a private pcscd with
// virtual readers, a simulated token, answers to the modal dialogs, and the
// card's state read back from the simulator.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "Bench.h"
#include "CardErrors.h"
#include "DialogsTestAccess.h"
#include "MainDi.h"
#include "ModalAnswer.h"
#include "TForm1TestAccess.h"

namespace runfixture {

using bench::KeyEntry;
using bench::kReaderA0;

// Test equipment only: the simulated token accepts this administrative password.
inline constexpr char kPassword[] = "27182818";
inline const QString kPinText = QStringLiteral("5a7b1c9d");

// Records every text the progress label is painted with.
class PaintedTexts : public QObject {
  public:
    explicit PaintedTexts(QLabel* label) : label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && (texts.isEmpty() || texts.back() != label->text())) {
            texts << label->text();
        }
        return false;
    }
    QStringList texts;

  private:
    QLabel* label;
};

class RunFixture : public testing::Test {
  protected:
    void Confirming() {
        answers.Next<TConfirm1Dlg>([](TConfirm1Dlg* dialog) {
            QTest::mouseClick(TConfirm1DlgTestAccess(*dialog).OKBtn(), Qt::LeftButton);
        });
    }

    void SetUp() override {
        qputenv("KTINIT_CARD_PASSWORD", kPassword);
        pcscd.Start(bench::ConfigDir(bench::kReadersOne));
    }
    void TearDown() override {
        qunsetenv("KTINIT_CARD_PASSWORD");
        // What is still waiting was for dialogs that need not come.
        answers.Drop();
    }

    void InsertToken(const std::string& atr, std::vector<std::string> faults = {}) {
        bench::TokenSim::Options options;
        options.port = kReaderA0.port;
        options.atr = atr;
        if (atr == "kt521" || atr == "kt522") {
            options.extraArgs = {"--card-password", kPassword};
        }
        options.extraArgs.insert(options.extraArgs.end(), faults.begin(), faults.end());
        token = std::make_unique<bench::TokenSim>(options);
        ASSERT_TRUE(bench::WaitForCard(kReaderA0.name, true));
    }

    void ShowForm(const QStringList& params = {}) {
        TForm1::Settings settings;
        settings.useCommandLine = false;
        form = std::make_unique<TForm1>(settings);
        view.emplace(*form);
        form->SetDialogs(&help, &confirm, &final);
        form->SetParameters(params);
        form->SetMessageSink(
            [this](TForm1::MessageKind, const QString& text) { messages << text; });
        form->SetCtrlProbe([this] { return ctrl; });
        form->show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view->timerActive() && view->nkiState() != nsNone; }));
    }

    void TypePin(const QString& pin) {
        QTest::mouseClick(view->EdPIN(), Qt::LeftButton);  // clears the placeholder
        view->EdPIN()->setText(pin);
    }

    // Presses the button, confirming when asked, and keeps the result
    // dialog's codes (never printed).
    void PressConfirmingAndNoting() {
        if (view->firstMsg()) {
            Confirming();
        }
        answers.Next<TFinalDlg>([this](TFinalDlg* dialog) {
            const TFinalDlgTestAccess controls(*dialog);
            shownPin = controls.EdPin()->text();
            shownPuk = controls.EdPuk()->text();
            QTest::mouseClick(controls.OKBtn(), Qt::LeftButton);
        });
        QTest::mouseClick(view->BtInit(), Qt::LeftButton);
    }

    bench::Pcscd pcscd;
    std::unique_ptr<bench::TokenSim> token;
    THelpDlg help;
    TConfirm1Dlg confirm;
    TFinalDlg final;
    std::unique_ptr<TForm1> form;
    std::optional<TForm1TestAccess> view;
    QStringList messages;
    bool ctrl = false;
    std::optional<QString> shownPin;
    std::optional<QString> shownPuk;
    ModalAnswers answers;
};

// Whether `text` is the card layer's text for a token that went away during a
// run: the service refuses the exchange or reports the card removed, or the
// exchange that was under way when it went ends with no answer.
inline bool IsTokenGoneText(const std::string& text) {
    return text == CardErrorText(PcscCode(SCARD_E_NOT_TRANSACTED), kNoCardStatus) ||
           text == CardErrorText(PcscCode(SCARD_W_REMOVED_CARD), kNoCardStatus) ||
           text == CardErrorText(kErrShortAnswer, kNoCardStatus);
}

}  // namespace runfixture
