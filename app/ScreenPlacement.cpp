#include "ScreenPlacement.h"

#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The window frame's margins as far as the platform knows them; none before
// the window system has decorated the window.
QMargins FrameMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

}  // namespace

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QSize frame = window.size().grownBy(FrameMargins(window));
    // A top-level window's position is that of its frame.
    window.move(available.x() + (available.width() - frame.width()) / 2,
                available.y() + (available.height() - frame.height()) / 2);
}

void KeepWithinScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QMargins margins = FrameMargins(window);
    const QSize room = available.size().shrunkBy(margins);
    if (!room.isValid()) {
        return;
    }
    window.setMinimumSize(window.minimumSize().boundedTo(room));
    window.resize(window.size().boundedTo(room));
    if (!available.contains(QRect(window.pos(), window.size().grownBy(margins)))) {
        CentreOnScreen(window);
    }
}
