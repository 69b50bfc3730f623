#include "ui/qt/KeyRouter.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>
// The header names a struct member `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#endif

namespace tonarium::qt {

KeyRouter::KeyRouter(QWidget& window, CDialogEx& dialog) : m_window(window), m_dialog(dialog) {
    qApp->installEventFilter(this);
}

KeyRouter::~KeyRouter() { qApp->removeEventFilter(this); }

// Key events reach the top-level window first and are then forwarded, as the
// same event, to the focused widget and its parents; taking them at the
// window sees each exactly once and before any control.
bool KeyRouter::Serves(QWindow* window) const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() != window) continue;
        // A drop-down list or a menu is a window of its own under the dialog
        // and shares its keys; a dialog opened over it (a file dialog, a
        // message) has keys of its own, such as the letters of a file name.
        for (QWidget* w = top; w; w = w->parentWidget()) {
            if (w == &m_window) return true;
            if (w->isWindow() && qobject_cast<QDialog*>(w)) return false;
        }
        return false;
    }
    return false;
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (watched->isWindowType() && Serves(static_cast<QWindow*>(watched)))
                return Route(static_cast<QKeyEvent*>(event));
            return false;
        case QEvent::WindowDeactivate:
            // Releases that happen elsewhere never arrive here.
            if (watched == &m_window) {
                m_down.clear();
                m_consumed.clear();
            }
            return false;
        default: return false;
    }
}

bool KeyRouter::Route(QKeyEvent* event) {
    const quint32 key = event->nativeScanCode() != 0 ? event->nativeScanCode() : static_cast<quint32>(event->key());
    const bool press = event->type() == QEvent::KeyPress;

    // A held key repeats: as presses marked or not, or as release and press
    // pairs that Qt marks. As on Windows, each repeat is a key-down that says
    // the key was already down, and only the real release is a key-up; the
    // release of a pair goes where the key's latest key-down went.
    if (!press && event->isAutoRepeat()) return m_consumed.contains(key);
    const bool repeat = press && (event->isAutoRepeat() || m_down.contains(key));

    const unsigned vk = VirtualKeyOf(event->key(), event->modifiers());
    if (press)
        m_down.insert(key);
    else
        m_down.remove(key);
    if (vk == 0) return false;

    const bool alt = event->modifiers() & Qt::AltModifier;
    MSG msg{};
    msg.hwnd = QApplication::focusWidget();
    msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    msg.wParam = vk;
    // A repeat count of 1, the scan code, bit 30 for a key that was down
    // before, bit 31 for a release.
    constexpr std::intptr_t kWasDown = std::intptr_t{1} << 30, kReleased = std::intptr_t{1} << 31;
    const std::intptr_t scan = static_cast<std::intptr_t>(event->nativeScanCode() & 0xFF) << 16;
    msg.lParam = 1 | scan | (press ? (repeat ? kWasDown : 0) : kWasDown | kReleased);
    const bool taken = m_dialog.PreTranslateMessage(&msg);
    if (press && taken)
        m_consumed.insert(key);
    else
        m_consumed.remove(key);
    return taken;
}

unsigned VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<unsigned>(qtKey);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<unsigned>(modifiers & Qt::KeypadModifier ? 0x60 + (qtKey - Qt::Key_0) : qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + static_cast<unsigned>(qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace: return 0x08;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x0D;
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Control: return 0x11;
        case Qt::Key_Alt: return 0x12;
        case Qt::Key_Pause: return 0x13;
        case Qt::Key_CapsLock: return 0x14;
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_Space: return 0x20;
        case Qt::Key_PageUp: return 0x21;
        case Qt::Key_PageDown: return 0x22;
        case Qt::Key_End: return 0x23;
        case Qt::Key_Home: return 0x24;
        case Qt::Key_Left: return 0x25;
        case Qt::Key_Up: return 0x26;
        case Qt::Key_Right: return 0x27;
        case Qt::Key_Down: return 0x28;
        case Qt::Key_Insert: return 0x2D;
        case Qt::Key_Delete: return 0x2E;
        default: return 0;
    }
}

void EnableDetectableAutoRepeat() {
#if QT_CONFIG(xcb)
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    xcb_connection_t* connection = x11->connection();
    if (!connection) return;
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const auto cookie = xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0);
    std::free(xcb_xkb_per_client_flags_reply(connection, cookie, nullptr));
#endif
}

}  // namespace tonarium::qt
