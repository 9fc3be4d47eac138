// Pictures of the four windows for review and the documentation: the main
// window, the confirmation, the result dialog, the help window and the about
// box, and a finished initialization of the simulated token (the main window
// at 100 % with the result dialog), each saved as PNG into the folder given as
// the only argument. Run by tools/screenshots.sh on a virtual X server; not a
// test.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <functional>

#include "AppFont.h"
#include "DialogsTestAccess.h"
#include "MainDi.h"
#include "ModalAnswer.h"
#include "TForm1TestAccess.h"

namespace {

bool Save(QWidget* window, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Photographs the dialog that `open` shows modally, then closes it.
bool SaveModal(const QDir& dir, const QString& name, const std::function<void()>& open) {
    bool saved = false;
    ModalAnswers answers;
    answers.Next<QWidget>([&](QWidget* modal) {
        saved = Save(modal, dir, name);
        modal->close();
    });
    open();
    return saved;
}

// Runs a whole initialization from the window, confirming it, and photographs
// the window and the result dialog while the dialog is open.
bool SaveFinishedRun(TForm1& form, const QDir& dir) {
    const TForm1TestAccess view(form);
    char16_t noKey = 0;
    form.EdPINKeyPress(nullptr, noKey);  // clears the placeholder
    view.EdPIN()->setText(QStringLiteral("5a7b1c9d"));
    view.CbUsePuk()->setChecked(true);
    form.CbUsePukClick();
    bool saved = false;
    ModalAnswers answers;
    answers.Next<TConfirm1Dlg>(
        [](TConfirm1Dlg* confirm) { TConfirm1DlgTestAccess(*confirm).OKBtn()->click(); });
    answers.Next<TFinalDlg>([&](TFinalDlg* final) {
        // Lets the main window paint its last progress first.
        QApplication::processEvents(QEventLoop::AllEvents, 100);
        saved = Save(&form, dir, QStringLiteral("run-finished.png")) &&
                Save(final, dir, QStringLiteral("run-result.png"));
        TFinalDlgTestAccess(*final).OKBtn()->click();
    });
    view.BtInit()->click();
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetApplicationFont();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));

    TForm1::Settings settings;
    settings.useCommandLine = false;
    TForm1 form(settings);
    THelpDlg help;
    TConfirm1Dlg confirm;
    TFinalDlg final;
    form.SetDialogs(&help, &confirm, &final);
    form.show();

    // The token in the first reader is recognized shortly after the first showing.
    const TForm1TestAccess view(form);
    if (!QTest::qWaitFor([&] { return view.nkiState() == nsActive; })) {
        std::fprintf(stderr, "no recognized token: the main window shows none\n");
    }

    bool ok = Save(&form, dir, QStringLiteral("main-window.png"));
    ok = SaveModal(dir, QStringLiteral("confirmation.png"), [&] { confirm.Execute(); }) && ok;
    // Sample values of the widest form: eight of the widest characters each.
    ok =
        SaveModal(dir, QStringLiteral("result.png"),
                  [&] { final.Execute(QStringLiteral("W@MW@MW@"), QStringLiteral("MMMMMMMM")); }) &&
        ok;
    ok = SaveModal(dir, QStringLiteral("help.png"), [&] { form.HmInstrClick(); }) && ok;
    ok = SaveModal(dir, QStringLiteral("about.png"), [&] { form.HmAboutClick(); }) && ok;
    ok = SaveFinishedRun(form, dir) && ok;
    return ok ? 0 : 1;
}
