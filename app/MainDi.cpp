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
#include <QWindow>
#include <algorithm>

#include "AboutBox.h"
#include "DlgConfirm1.h"
#include "DlgFinal.h"
#include "FieldTextWipe.h"
#include "HelpForm.h"
#include "MaskedCardPassword.h"
#include "ProgressFloor.h"
#include "ReaderWatcher.h"
#include "RunRequest.h"
#include "ScreenPlacement.h"
#include "VtEmis521Card.h"
#include "Wipe.h"

namespace {

// A message box that can open in the middle of the screen instead of over its
// parent: placed once Qt has sized it, before it is mapped.
class CentrableMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;
    bool centreOnScreen = false;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (centreOnScreen) {
            CentreOnScreen(*this);
        }
    }
};

constexpr int kClientWidth = 336;
constexpr int kClientHeight = 238;

// Gives `object` its name as its object name, under which tests and tools
// find it.
template <typename T>
T* Named(T* object, const char* name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = Named(new QLabel(text, parent), name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QFrame* MakeLine(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* line = Named(new QFrame(parent), name);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setGeometry(x, y, w, h);
    return line;
}

}  // namespace

TForm1::TForm1() : TForm1(Settings{}) {}

TForm1::TForm1(const Settings& s) : settings(s) {
    if (!settings.cardPassword) {
        settings.cardPassword = TakeMaskedCardPasswordFromEnvironment();
    }
    if (settings.useCommandLine) {
        parameters = QCoreApplication::arguments().mid(1);
    }
    setWindowTitle(QStringLiteral("Початкова ініціалізація"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    BuildMenu();
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(kTimerIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    FormCreate();

    if (settings.watchReaders) {
        watcher = std::make_unique<ReaderWatcher>(Api());
        // Emitted on the watcher's thread; queued, the refill runs on this one
        // after the events already waiting.
        connect(watcher.get(), &ReaderWatcher::ReadersChanged, this, &TForm1::WMDeviceChange,
                Qt::QueuedConnection);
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

    Label1 = Named(new QLabel(QStringLiteral("Утиліта знищення ключів і даних на носії та "
                                             "встановлення нових початкових значень кодів доступа"),
                              client),
                   "Label1");
    Label1->setGeometry(4, 6, 330, 29);
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    Panel1 = MakeLine(client, "Panel1", 0, 0, kClientWidth, 2);
    Panel2 = MakeLine(client, "Panel2", 0, 39, kClientWidth, 2);

    Label2 = MakeLabel(client, "Label2", QStringLiteral("Пристрій:"), 8, 50);
    CbDev = Named(new QComboBox(client), "CbDev");
    CbDev->setGeometry(112, 48, 217, 21);
    CbDev->setEditable(false);
    // Only the operator's choice evaluates the reader; refilling the list does not.
    connect(CbDev, &QComboBox::activated, this, [this] { CbDevChange(); });

    Label6 = MakeLabel(client, "Label6", QStringLiteral("Нова назва:"), 8, 82);
    EdUserInfo = Named(new QLineEdit(QString::fromUtf8(kDefaultLabel), client), "EdUserInfo");
    EdUserInfo->setGeometry(112, 80, 217, 21);
    EdUserInfo->setMaxLength(32);

    Label3 = MakeLabel(client, "Label3", QStringLiteral("Новий ПІН-код:"), 8, 107);
    EdPIN = Named(new QLineEdit(client), "EdPIN");
    EdPIN->setGeometry(200, 105, 129, 21);
    // The placeholder is the field's own text, longer than a PIN may be; the
    // limit applies once it is cleared.
    SetTextBeyondLimit(EdPIN, QStringLiteral("<введіть значення>"), kCodeFieldLimit);
    QPalette grey = EdPIN->palette();
    grey.setColor(QPalette::Text, grey.color(QPalette::Disabled, QPalette::Text));
    EdPIN->setPalette(grey);
    EdPIN->installEventFilter(this);
    // An edit leaves no history from which Ctrl+Z would bring a code back.
    connect(EdPIN, &QLineEdit::textEdited, this, [this] { ClearFieldUndo(EdPIN); });

    Label5 = MakeLabel(client, "Label5", QStringLiteral("Активувати Код розблокування:"), 8, 132);
    CbUsePuk = Named(new QCheckBox(QStringLiteral("Так"), client), "CbUsePuk");
    CbUsePuk->setGeometry(200, 131, 73, 17);
    // clicked fires for the operator's clicks; the program's own ticking calls
    // the handler itself, as a click would.
    connect(CbUsePuk, &QCheckBox::clicked, this, [this] { CbUsePukClick(); });

    Label4 = MakeLabel(client, "Label4", QStringLiteral("Новий Код розблокування:"), 8, 155);
    EdPUK = Named(new QLineEdit(client), "EdPUK");
    EdPUK->setGeometry(200, 153, 129, 21);
    EdPUK->setMaxLength(kCodeFieldLimit);
    EdPUK->installEventFilter(this);
    connect(EdPUK, &QLineEdit::textEdited, this, [this] { ClearFieldUndo(EdPUK); });

    LabelState = Named(new QLabel(client), "LabelState");
    LabelState->setGeometry(8, 177, 321, 17);

    BtInit = Named(new QPushButton(QStringLiteral("Ініціалізувати"), client), "BtInit");
    BtInit->setGeometry(8, 197, 193, 33);
    BtInit->setEnabled(false);
    connect(BtInit, &QPushButton::clicked, this, [this] { Guarded([this] { Emission1Click(); }); });

    Panel3 = Named(new QFrame(client), "Panel3");
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setGeometry(216, 196, 113, 34);
    ProgressBar1 = Named(new QProgressBar(Panel3), "ProgressBar1");
    ProgressBar1->setGeometry(7, 6, 98, 9);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(kProgressFloor);
    ProgressBar1->setTextVisible(false);
    LabelPrc = MakeLabel(Panel3, "LabelPrc", QStringLiteral("0%"), 7, 18);

    // Assistive technology names each entry after the label beside it. The
    // labels keep their texts: without a mnemonic in them a buddy adds none.
    Label2->setBuddy(CbDev);
    Label6->setBuddy(EdUserInfo);
    Label3->setBuddy(EdPIN);
    Label5->setBuddy(CbUsePuk);
    Label4->setBuddy(EdPUK);
    // A check box is named by its caption, and "Так" alone says nothing.
    CbUsePuk->setAccessibleName(Label5->text());

    QWidget::setTabOrder(CbDev, EdUserInfo);
    QWidget::setTabOrder(EdUserInfo, EdPIN);
    QWidget::setTabOrder(EdPIN, CbUsePuk);
    QWidget::setTabOrder(CbUsePuk, EdPUK);
    QWidget::setTabOrder(EdPUK, BtInit);
}

void TForm1::BuildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&Файл"));
    file->addAction(QStringLiteral("&Вихід"), this, &TForm1::Exit1Click);

    ServiceMenu = Named(menuBar()->addMenu(QStringLiteral("&Сервис")), "ServiceMenu");
    Emission1 = Named(ServiceMenu->addAction(QStringLiteral("&Ініціалізувати")), "Emission1");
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
    // The code the field may hold goes first, wiped: changing the limit would
    // lay it out once more.
    SetFieldTextWiping(field, QString());
    field->setMaxLength(std::max<int>(limit, text.size()));
    field->setText(text);
    field->setCursorPosition(0);
}

void TForm1::FormCreate() {
    firstMsg = true;
    firstPinKey = true;
    maxPinTries = kDefaultPinTries;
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

void TForm1::ShowMessage(MessageKind kind, const QString& text) {
    if (messageSink) {
        messageSink(kind, text);
        return;
    }
    // Qt centres a box on its parent; before the main window is on screen
    // (start-up messages) that is the screen's corner, so those boxes are
    // centred on the screen instead.
    const bool onScreen = windowHandle() != nullptr && windowHandle()->isExposed();
    CentrableMessageBox box(
        kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
        windowTitle(), text, QMessageBox::Ok, isVisible() ? this : nullptr);
    box.centreOnScreen = !onScreen;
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
