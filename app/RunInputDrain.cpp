#include "RunInputDrain.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

#ifdef KTINIT_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#endif

namespace {

// Far above a round trip to the X server; a marker that never comes only
// makes the drop end here.
constexpr int kMarkerBoundMs = 2000;

bool IsOperatorInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

// Swallows the operator's input to every object of the program while it exists.
class InputSwallower : public QObject {
  public:
    InputSwallower() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputSwallower() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputSwallower(const InputSwallower&) = delete;
    InputSwallower& operator=(const InputSwallower&) = delete;

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride) {
            // Accepted, it keeps the key from being tried as a shortcut (F5);
            // the key press that follows is swallowed below.
            e->accept();
            return true;
        }
        return IsOperatorInput(e->type());
    }
};

#ifdef KTINIT_HAVE_XCB

// A client message the program sends to its own window through the X server.
class XMarker : public QAbstractNativeEventFilter {
  public:
    explicit XMarker(std::function<void()> onArrival) : onArrival(std::move(onArrival)) {}
    ~XMarker() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    XMarker(const XMarker&) = delete;
    XMarker& operator=(const XMarker&) = delete;

    // False when the program does not run on X11 or the marker could not go.
    bool Send(const QWidget& window) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) {
            return false;
        }
        xcb_connection_t* connection = x11->connection();
        static constexpr char kName[] = "_KTINIT_INPUT_MARKER";
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr),
            &std::free);
        if (!reply) {
            return false;
        }
        atom = reply->atom;
        // Tells this marker from one of an earlier drop that gave up on it.
        static std::uint32_t lastSerial = 0;
        serial = ++lastSerial;

        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(window.window()->winId());
        message.type = atom;
        message.data.data32[0] = serial;
        QCoreApplication::instance()->installNativeEventFilter(this);
        // With no event mask the server sends it to the window's creator: us.
        xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        return true;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* event, qintptr* /*result*/) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* generic = static_cast<const xcb_generic_event_t*>(event);
        if ((generic->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* message = static_cast<const xcb_client_message_event_t*>(event);
        if (message->type != atom || message->data.data32[0] != serial) {
            return false;
        }
        onArrival();
        return true;
    }

  private:
    std::function<void()> onArrival;
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::uint32_t serial = 0;
};

#endif

}  // namespace

void DropInputQueuedSoFar(QWidget& window) {
    InputSwallower swallower;
#ifdef KTINIT_HAVE_XCB
    QEventLoop loop;
    XMarker marker([&loop] { loop.quit(); });
    if (marker.Send(window)) {
        QTimer::singleShot(kMarkerBoundMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
#else
    (void)window;
#endif
    // The input the last pass read in may still wait to be delivered; on
    // platforms that read their events on this thread, this pass takes all.
    QCoreApplication::processEvents();
}
