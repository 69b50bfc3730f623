// Hands every key press and release meant for a dialog's window to the
// dialog's PreTranslateMessage before any control sees it; a held key's
// repeats go as further key-downs.
#pragma once

#include "dialog/DialogEx.h"

#include <QObject>
#include <QSet>

class QKeyEvent;
class QWidget;
class QWindow;

namespace tonarium::qt {

class KeyRouter final : public QObject {
public:
    // Installs itself on the application; removed again when destroyed.
    KeyRouter(QWidget& window, CDialogEx& dialog);
    ~KeyRouter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Serves(QWindow* window) const;
    bool Route(QKeyEvent* event);

    QWidget& m_window;
    CDialogEx& m_dialog;
    QSet<quint32> m_down;      // keys held, so a repeated press is known as one
    QSet<quint32> m_consumed;  // held keys whose latest key-down the dialog took
};

// The window-system key code of a Qt key: the upper-case letter or the digit
// for those keys, the classic codes for the editing and navigation keys; 0
// for a key that has none here.
unsigned VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

// Makes a held key under X11 arrive as one press and one release instead of
// pairs of release and press; does nothing on other platforms.
void EnableDetectableAutoRepeat();

}  // namespace tonarium::qt
