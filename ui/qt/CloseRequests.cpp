/*
 * Watches the application's raw X events for a close request to one window and, if another modal
 * widget is active when it arrives, queues a callback. The constructor looks up the two atoms the
 * filter compares against; while the protocols atom is 0 the filter is never installed.
 */
#include "ui/qt/CloseRequests.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace tonarium::qt {

namespace {
#if QT_CONFIG(xcb)
// Waits for the server's answer; a name it doesn't know yet is created, and a failed reply gives
// 0.
unsigned Atom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const unsigned atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}
#endif
}  // namespace

CloseRequests::CloseRequests(QWidget& window, std::function<void()> onBlockedClose)
    : m_window(window), m_onBlockedClose(std::move(onBlockedClose)) {
#if QT_CONFIG(xcb)
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection()) {
            m_protocols = Atom(connection, "WM_PROTOCOLS");
            m_deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
        }
    }
#endif
    if (m_protocols) qApp->installNativeEventFilter(this);
}

CloseRequests::~CloseRequests() {
    if (m_protocols) qApp->removeNativeEventFilter(this);
}

bool CloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if QT_CONFIG(xcb)
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client: 0xA1 & 0x7F is 0x21, a client message.
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    // WM_PROTOCOLS also carries other requests, such as pings, so the first data word decides.
    if (client->type != m_protocols || client->format != 32 || client->data.data32[0] != m_deleteWindow) return false;
    if (client->window != m_window.winId()) return false;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == &m_window) return false;  // not blocked: Qt closes it as usual
    // After this event, not inside it: the handler may end a dialog's loop.
    QTimer::singleShot(0, &m_window, m_onBlockedClose);
#else
    (void)eventType;
    (void)message;
#endif
    // Even a reported request goes on to Qt. The window is the timer's context, so destroying it
    // drops a pending call.
    return false;
}

}  // namespace tonarium::qt
