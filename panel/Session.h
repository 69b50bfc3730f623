// What the desktop does for the panel during a long session, beside the
// window: the media controls, the lock that keeps the computer awake while
// sound plays, and suspending it when the sleep timer asks. Every call is
// made on the window thread.
#pragma once

#include "desktop/Desktop.h"
#include "dialog/DialogEx.h"

#include <functional>
#include <memory>

namespace tonarium {

class Session {
public:
    virtual ~Session() = default;
    virtual void PlayerChanged(const desktop::PlayerStatus& status) = 0;
    virtual void SetSounding(bool sounding) = 0;
    virtual void Suspend() = 0;
};

// Made once the window exists; `command` carries the desktop's requests to
// the panel and must be called on the window thread (window.Post gets there).
using SessionFactory = std::function<std::unique_ptr<Session>(
    DialogBackend& window, const desktop::PlayerStatus& initial, std::function<void(desktop::PlayerCommand)> command)>;

}  // namespace tonarium
