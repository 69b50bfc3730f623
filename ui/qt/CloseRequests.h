// A window manager's close request (the close button) for a window that one
// of its own dialogs blocks: Qt drops it, so it is caught here as it arrives.
#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

class QWidget;

namespace tonarium::qt {

class CloseRequests final : public QAbstractNativeEventFilter {
public:
    // Calls `onBlockedClose` (queued, on the window thread) when `window` is
    // asked to close while a modal dialog blocks it. Installs itself on the
    // application; removed again when destroyed.
    CloseRequests(QWidget& window, std::function<void()> onBlockedClose);
    ~CloseRequests() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& m_window;
    std::function<void()> m_onBlockedClose;
    unsigned m_protocols = 0, m_deleteWindow = 0;  // the X atoms, 0 without X
};

}  // namespace tonarium::qt
