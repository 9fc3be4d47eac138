// Loaded into an installed ktinit with LD_PRELOAD (installed-package.sh): watches
// the main window and ends the program once the token in the selected reader is
// recognized, so that a script can tell from outside what the program saw.
//
// Prints one line and ends ktinit with 0 when the device line names the KT-521
// and the initialization button is enabled; with 1 when that has not happened
// within the patience (the line then says what the window showed instead). A
// second line says whether the program names its desktop entry and carries the
// icon installed under the entry's id; ktinit ends with 2 when it does not.
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kPollMs = 100;
// A generous bound, far above a normal start-up: only there so that a broken
// package ends the test instead of hanging it.
constexpr qint64 kPatienceMs = 60000;

template <typename Widget>
Widget* FindInWindows(const std::function<bool(Widget*)>& match) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        for (Widget* w : window->findChildren<Widget*>()) {
            if (match(w)) {
                return w;
            }
        }
    }
    return nullptr;
}

void Report(const char* verdict, const QString& state, bool buttonEnabled, int exitCode) {
    std::printf("window probe: %s: device line \"%s\", button %s\n", verdict,
                state.toUtf8().constData(), buttonEnabled ? "enabled" : "disabled");
    std::fflush(stdout);
    QCoreApplication::exit(exitCode);
}

void Watch() {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock] {
        const QLabel* state = FindInWindows<QLabel>(
            [](QLabel* l) { return l->objectName() == QLatin1String("LabelState"); });
        const QPushButton* button = FindInWindows<QPushButton>(
            [](QPushButton* b) { return b->text() == QStringLiteral("Ініціалізувати"); });
        const QString text = state != nullptr ? state->text() : QStringLiteral("(none)");
        const bool enabled = button != nullptr && button->isEnabled();
        const bool recognized = text == QLatin1String("KT-521") && enabled;
        if (recognized || clock->elapsed() > kPatienceMs) {
            timer->stop();
            const QString desktopId = QGuiApplication::desktopFileName();
            const bool icon = !QApplication::windowIcon().isNull();
            std::printf("window probe: desktop entry \"%s\", window icon %s\n",
                        desktopId.toUtf8().constData(), icon ? "installed" : "missing");
            const bool tied = desktopId == QLatin1String("io.github.ktinit.KtInit") && icon;
            Report(recognized ? "recognized" : "not recognized", text, enabled,
                   !recognized ? 1
                   : tied      ? 0
                               : 2);
        }
    });
    timer->start(kPollMs);
}

// Runs while QApplication is being constructed, before the program's windows
// exist; the watch itself starts with the event loop.
void Install() {
    QMetaObject::invokeMethod(qApp, &Watch, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
