// What the panel keeps between runs: its settings and its last mix, in the
// user's configuration folder.
#pragma once

#include <optional>
#include <string>

namespace tonarium {

// $XDG_CONFIG_HOME/tonarium, else $HOME/.config/tonarium; %APPDATA%\Tonarium
// on Windows. UTF-8, without a trailing separator; empty when neither
// variable gives one. Not created here.
std::string ConfigFolder();

// Creates `folder` and its missing parents (private to the user where it
// makes them); nullopt on success, else a one-line error.
std::optional<std::string> MakeFolder(const std::string& folder);

// The panel's remembered choices, as settings.toml beside the last mix.
struct Settings {
    bool startWithLastMix = false;        // key start-with-last-mix
    bool suspendAfterSleepTimer = false;  // key suspend-after-sleep-timer
    // The folder of the file last chosen in a file dialog (UTF-8); empty
    // until one is. Key last-folder.
    std::string lastFolder;
    // Where the panel's window was left: its frame's top-left corner on the
    // desktop. Both or neither; keys window-x and window-y.
    std::optional<int> windowX, windowY;

    bool operator==(const Settings&) const = default;
};

// A missing file gives the defaults and no error; a damaged or unreadable one
// gives the defaults and a one-line error ("FILE:LINE: ..."). Unknown keys
// are ignored, so an older program reads a newer file.
Settings ReadSettings(const std::string& path, std::string* error);
// Through the atomic writer; nullopt on success, else a one-line error.
std::optional<std::string> WriteSettings(const std::string& path, const Settings& settings);

// The mix file (*.tonmix, any case of the extension) that comes `step` places
// after `path` (-1: before it) among those in its folder, in name order;
// empty when there is none. `path` itself need not exist any more.
std::string NeighbourMix(const std::string& path, int step);

}  // namespace tonarium
