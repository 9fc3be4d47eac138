// TForm1: construction, layout of the controls and the menu.
#include "MainDi.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

#include "AboutBox.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "HelpForm.h"
#include "ProgressFloor.h"
#include "ReaderWatcher.h"
#include "VtEmis521Card.h"
#include "Wipe.h"

namespace {

constexpr int kClientWidth = 336;
constexpr int kClientHeight = 238;

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QFrame* MakeLine(QWidget* parent, int x, int y, int w, int h) {
    auto* line = new QFrame(parent);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setGeometry(x, y, w, h);
    return line;
}

}  // namespace

TForm1::TForm1() : TForm1(Settings{}) {}

TForm1::TForm1(const Settings& s) : settings(s) {
    if (settings.useCommandLine) {
        parameters = QCoreApplication::arguments().mid(1);
    }
    setWindowTitle(QStringLiteral("Початкова ініціалізація"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    BuildMenu();
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

    Timer1 = new QTimer(this);
    Timer1->setInterval(kTimerIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    FormCreate();

    if (settings.watchReaders) {
        watcher = std::make_unique<ReaderWatcher>(this, Api());
        watcher->start();
    }
}

TForm1::~TForm1() {
    if (watcher) {
        watcher->Stop();
    }
    SecureWipe(crKey16);
}

void TForm1::SetDialogs(THelpDlg* help, TConfirm1Dlg* confirm, TFinalDlg* final) {
    HelpDlg = help;
    Confirm1Dlg = confirm;
    FinalDlg = final;
}

pcsc::WinPCSC& TForm1::Api() const {
    return settings.api != nullptr ? *settings.api : pcsc::RealPCSC();
}

void TForm1::BuildControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    Label1 = new QLabel(QStringLiteral("Утиліта знищення ключів і даних на носії та встановлення "
                                       "нових початкових значень кодів доступа"),
                        client);
    Label1->setGeometry(4, 6, 330, 29);
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    Panel1 = MakeLine(client, 0, 0, kClientWidth, 2);
    Panel2 = MakeLine(client, 0, 39, kClientWidth, 2);

    Label2 = MakeLabel(client, QStringLiteral("Пристрій:"), 8, 50);
    CbDev = new QComboBox(client);
    CbDev->setGeometry(112, 48, 217, 21);
    CbDev->setEditable(false);
    // Only the operator's choice evaluates the reader; refilling the list does not.
    connect(CbDev, &QComboBox::activated, this, [this] { CbDevChange(); });

    Label6 = MakeLabel(client, QStringLiteral("Нова назва:"), 8, 82);
    EdUserInfo = new QLineEdit(QStringLiteral("KT521 Signature Device"), client);
    EdUserInfo->setGeometry(112, 80, 217, 21);
    EdUserInfo->setMaxLength(32);

    Label3 = MakeLabel(client, QStringLiteral("Новий ПІН-код:"), 8, 107);
    EdPIN = new QLineEdit(client);
    EdPIN->setGeometry(200, 105, 129, 21);
    // The placeholder is the field's own text, longer than a PIN may be; the
    // limit applies once it is cleared.
    SetTextBeyondLimit(EdPIN, QStringLiteral("<введіть значення>"), kCodeFieldLimit);
    QPalette grey = EdPIN->palette();
    grey.setColor(QPalette::Text, grey.color(QPalette::Disabled, QPalette::Text));
    EdPIN->setPalette(grey);
    EdPIN->installEventFilter(this);

    Label5 = MakeLabel(client, QStringLiteral("Активувати Код розблокування:"), 8, 132);
    CbUsePuk = new QCheckBox(QStringLiteral("Так"), client);
    CbUsePuk->setGeometry(200, 131, 73, 17);
    // clicked fires for the operator's clicks; the program's own ticking calls
    // the handler itself, as a click would.
    connect(CbUsePuk, &QCheckBox::clicked, this, [this] { CbUsePukClick(); });

    Label4 = MakeLabel(client, QStringLiteral("Новий Код розблокування:"), 8, 155);
    EdPUK = new QLineEdit(client);
    EdPUK->setGeometry(200, 153, 129, 21);
    EdPUK->setMaxLength(kCodeFieldLimit);
    EdPUK->installEventFilter(this);

    LabelState = new QLabel(client);
    LabelState->setGeometry(8, 177, 321, 17);
    LabelState->setObjectName(QStringLiteral("LabelState"));

    BtInit = new QPushButton(QStringLiteral("Ініціалізувати"), client);
    BtInit->setGeometry(8, 197, 193, 33);
    BtInit->setEnabled(false);
    connect(BtInit, &QPushButton::clicked, this, [this] { Guarded([this] { Emission1Click(); }); });

    Panel3 = new QFrame(client);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setGeometry(216, 196, 113, 34);
    ProgressBar1 = new QProgressBar(Panel3);
    ProgressBar1->setGeometry(7, 6, 98, 9);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(kProgressFloor);
    ProgressBar1->setTextVisible(false);
    LabelPrc = MakeLabel(Panel3, QStringLiteral("0%"), 7, 18);

    QWidget::setTabOrder(CbDev, EdUserInfo);
    QWidget::setTabOrder(EdUserInfo, EdPIN);
    QWidget::setTabOrder(EdPIN, CbUsePuk);
    QWidget::setTabOrder(CbUsePuk, EdPUK);
    QWidget::setTabOrder(EdPUK, BtInit);
}

void TForm1::BuildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    file->addAction(QStringLiteral("&Вихід"), this, &TForm1::Exit1Click);

    ServiceMenu = menuBar()->addMenu(QStringLiteral("&Сервис"));
    Emission1 = ServiceMenu->addAction(QStringLiteral("&Ініціалізувати"));
    Emission1->setShortcut(Qt::Key_F5);
    Emission1->setShortcutContext(Qt::WindowShortcut);
    connect(Emission1, &QAction::triggered, this,
            [this] { Guarded([this] { Emission1Click(); }); });
    // The menu is hidden; its item stays on the window so that F5 still works.
    ServiceMenu->menuAction()->setVisible(false);
    addAction(Emission1);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Допомога"));
    help->addAction(QStringLiteral("&Інструкція..."), this, &TForm1::HmInstrClick);
    help->addSeparator();
    help->addAction(QStringLiteral("Про програму..."), this, &TForm1::HmAboutClick);
}

void TForm1::SetTextBeyondLimit(QLineEdit* field, const QString& text, int limit) {
    field->setMaxLength(std::max<int>(limit, text.size()));
    field->setText(text);
    field->setCursorPosition(0);
}

void TForm1::FormCreate() {
    firstMsg = true;
    firstPinKey = true;
    maxPinTries = 7;
    modeAdmin = false;
    UpdatePukField();
    ShowDeviceState();
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!shown && !e->spontaneous()) {
        shown = true;
        FormShow();
        if (closeRequested) {
            // Start-up runs inside show(), before the program's event loop runs
            // and before the window is on screen. A close posted earlier would
            // run inside the event loop of the next start-up message box, while
            // the window is still being shown, and the program would never
            // end. Posted here, it reaches the program's own loop after the
            // events start-up posted.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
    }
}

bool TForm1::event(QEvent* e) {
    if (e->type() == kUpdateDeviceEvent) {
        WMUpdateDevice();
        return true;
    }
    if (e->type() == kDeviceChangeEvent) {
        WMDeviceChange();
        return true;
    }
    return QMainWindow::event(e);
}

void TForm1::ShowMessage(MessageKind kind, const QString& text) {
    if (messageSink) {
        messageSink(kind, text);
        return;
    }
    QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    windowTitle(), text, QMessageBox::Ok, isVisible() ? this : nullptr);
    box.exec();
}

void TForm1::RequestClose() {
    // The window closes once start-up has been handled (showEvent): the
    // remaining start-up steps and messages still come first.
    closeRequested = true;
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::HmInstrClick() {
    if (HelpDlg != nullptr) {
        HelpDlg->exec();
    }
}

void TForm1::HmAboutClick() {
    ShowAboutBox(this);
}
