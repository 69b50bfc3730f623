// What a long session needs of the desktop beside the window: the media
// controls (MPRIS on Linux) and a lock that keeps the computer from
// suspending for idleness while sound plays, and suspending it on request.
// Free of any window toolkit, so the window and tonarium-cli play share it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tonarium::desktop {

// What a player shows the desktop's media controls.
struct PlayerStatus {
    bool playing = true;
    std::string title = "Tonarium Mixer";  // the open mix's name, else the program's
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canRaise = false;  // the window can come to the front; play has none

    bool operator==(const PlayerStatus&) const = default;
};

enum class PlayerCommand { Play, Pause, PlayPause, Stop, Next, Previous, Raise, Quit };

// Runs `task` on the player's own thread soon; called from the desktop's thread.
using Post = std::function<void(std::function<void()> task)>;

class MediaControls {
public:
    virtual ~MediaControls() = default;

    // Publishes the player on the session bus (org.mpris.MediaPlayer2.tonarium,
    // or ...tonarium.instance<pid> when that name is taken) and serves it on a
    // thread of its own. Commands arrive through `post`, on the player's
    // thread. Null, quietly, without a session bus (and always on Windows).
    static std::unique_ptr<MediaControls> Start(const PlayerStatus& initial,
                                                std::function<void(PlayerCommand)> onCommand, Post post);

    // Tells the desktop what changed (PropertiesChanged). Never blocks on the bus.
    virtual void Update(const PlayerStatus& status) = 0;
};

class SleepGuard {
public:
    // Lets go of any lock before it returns.
    virtual ~SleepGuard() = default;

    // Linux: the desktop portal's Inhibit where a portal runs, else logind's
    // "idle" inhibitor; nothing without a bus. Windows: the thread's execution
    // state. Never null.
    static std::unique_ptr<SleepGuard> Start();

    // Takes the lock while sound plays, lets go of it otherwise. Never blocks on the bus.
    virtual void SetSounding(bool sounding) = 0;
    // Lets go of the lock and asks the system to suspend now.
    virtual void Suspend() = 0;
};

}  // namespace tonarium::desktop
