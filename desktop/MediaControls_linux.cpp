// The media controls on Linux: an MPRIS 2 player on the session bus, served
// by a thread that sleeps in poll until the bus or the owner has news.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/Bus_linux.h"
#include "desktop/Desktop.h"

namespace tonarium::desktop {
namespace {

constexpr char kBusName[] = "org.mpris.MediaPlayer2.tonarium";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// TrackId appends the track counter to this.
constexpr char kTrackPath[] = "/org/tonarium/track/";
constexpr std::uint32_t kNameExists = 3;  // RequestName's answer when another connection owns it

// D-Bus refuses a string that is not UTF-8, and a mix's file name need not be.
std::string ValidUtf8(std::string_view text) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned min = 0;
        // The lead byte gives the length, and min is the smallest code that needs that length. A
        // zero byte, a stray continuation byte, 0xC0, 0xC1 and 0xF5 upwards match no branch, so
        // length stays 0 and the byte is replaced.
        if (lead >= 0x01 && lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead < 0xE0)
            length = 2, min = 0x80;
        else if (lead >= 0xE0 && lead < 0xF0)
            length = 3, min = 0x800;
        else if (lead >= 0xF0 && lead < 0xF5)
            length = 4, min = 0x10000;
        // The mask strips the length bits from the lead. For 0xC3 0xA9 the length is 2, the mask
        // 0x1F and the code starts as 3; the loop then makes it (3 << 6) | 0x29 = 0xE9.
        unsigned code = length > 1 ? lead & (0x7F >> length) : lead;
        // A sequence cut off by the end of the text is bad from the start, which also keeps the
        // loop from reading past it.
        bool good = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Bytes of the right shape can still be invalid: 0xE0 0x80 0x80 decodes to 0, below its
        // min of 0x800, and surrogates are not characters.
        good = good && code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (good) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            // Step over one byte only, so whatever follows a broken lead is judged afresh: 0xC3
            // 0x41 becomes one replacement and then "A".
            ++i;
        }
    }
    return out;
}

// Two threads meet here. The owner's thread constructs, begins, updates and destroys the player;
// the bus thread runs Run and, from inside sd_bus_process, the callbacks. They exchange only
// m_pending and m_stop under m_mutex, with m_wakeup to end the poll.
class MprisPlayer final : public MediaControls {
public:
    MprisPlayer(BusPtr bus, const PlayerStatus& initial, std::function<void(PlayerCommand)> onCommand, Post post)
        : m_pending(initial),
          m_bus(std::move(bus)),
          m_shown(initial),
          m_onCommand(std::move(onCommand)),
          m_post(std::move(post)) {}

    ~MprisPlayer() override {
        // Not joinable when Begin failed before it started the thread. The join also means the
        // destructor must not run on the bus thread.
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_wakeup.Signal();
            m_thread.join();
        }
        // m_bus closes now, which gives our name back.
    }

    // Publishes the object, asks for the name and starts serving.
    bool Begin();

    void Update(const PlayerStatus& status) override {
        {
            std::lock_guard lock(m_mutex);
            // Compared with the last status handed over, not with the one shown, so going back to
            // an earlier status still replaces a pending one.
            if (status == m_pending) return;
            m_pending = status;
        }
        m_wakeup.Signal();
    }

    // What the bus sees; on the bus thread only.
    const PlayerStatus& Shown() const { return m_shown; }
    // The first title has "/org/tonarium/track/1"; Show raises the number with each change of
    // title.
    std::string TrackId() const { return kTrackPath + std::to_string(m_track); }
    void Command(PlayerCommand command);
    void NameAnswered(sd_bus_message* reply);

private:
    void Run();
    void Show(const PlayerStatus& next);
    void RequestName(const char* name);

    // Handed over from the owner's thread.
    std::mutex m_mutex;
    // Holds the newest status only: updates that come faster than the thread wakes overwrite each
    // other, and the clients see just the last.
    PlayerStatus m_pending;
    bool m_stop = false;
    Wakeup m_wakeup;

    // The bus thread's own.
    BusPtr m_bus;
    // What the property getters answer from. It changes only in Show, so a client's reading agrees
    // with the signals sent.
    PlayerStatus m_shown;
    unsigned m_track = 1;
    // Empty until the main name turns out to be taken; after that it marks the second attempt as
    // made.
    std::string m_instanceName;
    std::function<void(PlayerCommand)> m_onCommand;
    Post m_post;

    std::thread m_thread;
};

void MprisPlayer::Command(PlayerCommand command) {
    // What the player cannot do now has no effect, as MPRIS asks.
    if ((command == PlayerCommand::Next && !m_shown.canGoNext) ||
        (command == PlayerCommand::Previous && !m_shown.canGoPrevious) ||
        (command == PlayerCommand::Raise && !m_shown.canRaise))
        return;
    // The task carries its own copy of the callback and nothing of this object, so it may run
    // after the player is destroyed.
    m_post([onCommand = m_onCommand, command] { onCommand(command); });
}

void MprisPlayer::NameAnswered(sd_bus_message* reply) {
    // Without a name the object is still there, but no client finds it: say nothing.
    if (sd_bus_message_is_method_error(reply, nullptr)) return;
    std::uint32_t answer = 0;
    if (sd_bus_message_read(reply, "u", &answer) < 0) return;
    // The second condition stops after one fallback: if the instance name is taken too, the player
    // goes on without a name.
    if (answer == kNameExists && m_instanceName.empty()) {
        // Another instance plays: take a name of our own beside it.
        m_instanceName = std::string(kBusName) + ".instance" + std::to_string(getpid());
        // With process id 4321 this asks for "org.mpris.MediaPlayer2.tonarium.instance4321".
        RequestName(m_instanceName.c_str());
    }
}

// Plain function for sd-bus to call; the pointer is the `this` that RequestName passed. It runs
// within sd_bus_process, hence on the bus thread.
int OnNameAnswer(sd_bus_message* reply, void* player, sd_bus_error*) {
    static_cast<MprisPlayer*>(player)->NameAnswered(reply);
    return 0;
}

// Flags of 0 do not queue us behind a present owner, so a taken name is answered with kNameExists,
// which NameAnswered acts on.
void MprisPlayer::RequestName(const char* name) {
    // Asynchronous, so neither Start nor the thread waits on the daemon.
    sd_bus_request_name_async(m_bus.get(), nullptr, name, 0, OnNameAnswer, this);
}

// Collects the names of the properties that differ, then announces them. The names go into two
// lists because a PropertiesChanged signal speaks for a single interface.
void MprisPlayer::Show(const PlayerStatus& next) {
    std::vector<const char*> root;
    std::vector<const char*> player;
    if (next.playing != m_shown.playing) player.push_back("PlaybackStatus");
    if (next.title != m_shown.title) {
        ++m_track;  // a new title is a new track to the clients
        player.push_back("Metadata");
    }
    if (next.canGoNext != m_shown.canGoNext) player.push_back("CanGoNext");
    if (next.canGoPrevious != m_shown.canGoPrevious) player.push_back("CanGoPrevious");
    if (next.canRaise != m_shown.canRaise) root.push_back("CanRaise");
    // Must come after the comparisons and before the signals: sd-bus calls the getters to fill in
    // the new values, and they read m_shown.
    m_shown = next;
    for (auto [interface, names] : {std::pair{kRootInterface, &root}, std::pair{kPlayerInterface, &player}}) {
        if (names->empty()) continue;
        // sd-bus expects the list to end with a null pointer.
        names->push_back(nullptr);
        sd_bus_emit_properties_changed_strv(m_bus.get(), kObjectPath, interface, const_cast<char**>(names->data()));
    }
}

// Each round handles what the bus has, sleeps until the bus, a bus deadline or the owner wakes it,
// and then takes over the owner's newest status. Only m_stop ends the loop; a lost connection does
// not.
void MprisPlayer::Run() {
    sd_bus* bus = m_bus.get();
    bool connected = true;
    for (;;) {
        if (connected) {
            int r = 0;
            // Process until nothing is left before polling: messages sd-bus has already read from
            // the socket no longer make its descriptor readable.
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            // The daemon went away: stay quiet until the owner lets us go.
            if (r < 0) connected = false;
        }
        pollfd fds[2] = {{m_wakeup.Fd(), POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = -1;
        // Once the connection is lost, events stays -1 and so connected stays false; from then on
        // the poll watches the wake-up alone.
        const int events = connected ? sd_bus_get_events(bus) : -1;
        connected = events >= 0;
        if (connected) {
            fds[1] = {sd_bus_get_fd(bus), static_cast<short>(events), 0};
            std::uint64_t until = 0;
            // The deadline is an absolute time on the monotonic clock, so it is compared with that
            // clock. UINT64_MAX means there is none, and the poll may sleep without limit.
            if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t nowUsec =
                    static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
                // Rounded up to whole milliseconds: 2,500 usec left gives 3 ms. Rounding down
                // would turn the last fraction into 0 and spin until the deadline.
                timeoutMs = until <= nowUsec ? 0 : static_cast<int>((until - nowUsec + 999) / 1000);
            }
        }
        if (poll(fds, connected ? 2 : 1, timeoutMs) < 0 && errno != EINTR) connected = false;
        // Woken by the bus, a deadline or a signal handler: nothing from the owner, so go back to
        // processing. After a failed poll revents is still the 0 it was set to.
        if (!(fds[0].revents & POLLIN)) continue;
        // Clear before reading m_pending. An Update that comes in between signals again and costs
        // at most one idle round; clearing afterwards could swallow its signal and leave its
        // status unshown.
        m_wakeup.Clear();
        PlayerStatus next;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            next = m_pending;
        }
        // Outside the lock, so the owner's Update does not wait while the signals are built.
        if (connected) Show(next);
    }
}

// A vtable takes plain function pointers, so the command is a template argument and each one gets
// its own handler. The reply goes out without waiting for the player to act, and also when Command
// drops the request.
template <PlayerCommand kCommand>
int OnCommand(sd_bus_message* call, void* player, sd_bus_error*) {
    static_cast<MprisPlayer*>(player)->Command(kCommand);
    return sd_bus_reply_method_return(call, nullptr);
}

// Seek, SetPosition and OpenUri: a session has no position and opens nothing.
int OnIgnored(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, nullptr); }

// The pointer is the `this` Begin registered with the vtables. The reference is good only on the
// bus thread, where Show may replace the contents between callbacks.
const PlayerStatus& ShownOf(void* player) { return static_cast<MprisPlayer*>(player)->Shown(); }

template <bool kValue>
int GetConstBool(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // "b" reads an int from the variable arguments.
    return sd_bus_message_append(reply, "b", static_cast<int>(kValue));
}

// Serves the volume and all three rates; equal minimum and maximum rates tell clients that the
// speed is fixed.
int GetOne(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 1.0);
}

int GetZero(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // "x" reads 64 bits from the variable arguments, so a plain 0, an int, would not do.
    return sd_bus_message_append(reply, "x", static_cast<std::int64_t>(0));
}

int GetNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // A null list is appended as an empty array.
    return sd_bus_message_append_strv(reply, nullptr);
}

int GetIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "Tonarium Mixer");
}

int GetDesktopEntry(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "tonarium");  // res/tonarium.desktop
}

int GetCanRaise(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* player, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(ShownOf(player).canRaise));
}

int GetCanGoNext(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* player, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(ShownOf(player).canGoNext));
}

int GetCanGoPrevious(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* player,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(ShownOf(player).canGoPrevious));
}

int GetPlaybackStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* player,
                      sd_bus_error*) {
    // Only two of MPRIS's states occur; "Stopped" is never reported, even after a Stop command.
    return sd_bus_message_append(reply, "s", ShownOf(player).playing ? "Playing" : "Paused");
}

int GetMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* player, sd_bus_error*) {
    const auto* self = static_cast<MprisPlayer*>(player);
    const std::string trackId = self->TrackId();
    // Cleaned only on the way out; m_shown keeps the raw title, which Show compares.
    const std::string title = ValidUtf8(self->Shown().title);
    // The 2 counts the dictionary entries; each is a key, the type of its variant and the value.
    return sd_bus_message_append(reply, "a{sv}", 2, "mpris:trackid", "o", trackId.c_str(), "xesam:title", "s",
                                 title.c_str());
}

// Clients may read such a property once and keep the value, so it suits only getters whose answer
// is fixed.
constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
// Marks the properties Show announces. A name added to its lists needs this flag in the table
// below.
constexpr auto kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// An entry gives the name, the D-Bus signature, the handler and the flags; the signature must
// match what the getter appends. The unprivileged flag lets clients call without sd-bus's check of
// their privileges.
const sd_bus_vtable kRootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", OnCommand<PlayerCommand::Raise>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", OnCommand<PlayerCommand::Quit>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", GetConstBool<true>, 0, kConst),
    SD_BUS_PROPERTY("CanRaise", "b", GetCanRaise, 0, kEmits),
    SD_BUS_PROPERTY("Fullscreen", "b", GetConstBool<false>, 0, kConst),
    SD_BUS_PROPERTY("CanSetFullscreen", "b", GetConstBool<false>, 0, kConst),
    SD_BUS_PROPERTY("HasTrackList", "b", GetConstBool<false>, 0, kConst),
    SD_BUS_PROPERTY("Identity", "s", GetIdentity, 0, kConst),
    SD_BUS_PROPERTY("DesktopEntry", "s", GetDesktopEntry, 0, kConst),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", GetNoStrings, 0, kConst),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", GetNoStrings, 0, kConst),
    SD_BUS_VTABLE_END,
};

// The methods that OnIgnored answers are still listed because MPRIS clients expect them; CanSeek
// is false to match.
const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", OnCommand<PlayerCommand::Next>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", OnCommand<PlayerCommand::Previous>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", OnCommand<PlayerCommand::Pause>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", OnCommand<PlayerCommand::PlayPause>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", OnCommand<PlayerCommand::Stop>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", OnCommand<PlayerCommand::Play>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("PlaybackStatus", "s", GetPlaybackStatus, 0, kEmits),
    SD_BUS_PROPERTY("Rate", "d", GetOne, 0, kConst),
    SD_BUS_PROPERTY("Metadata", "a{sv}", GetMetadata, 0, kEmits),
    SD_BUS_PROPERTY("Volume", "d", GetOne, 0, kConst),
    SD_BUS_PROPERTY("Position", "x", GetZero, 0, 0),  // no signal: clients ask for it
    SD_BUS_PROPERTY("MinimumRate", "d", GetOne, 0, kConst),
    SD_BUS_PROPERTY("MaximumRate", "d", GetOne, 0, kConst),
    SD_BUS_PROPERTY("CanGoNext", "b", GetCanGoNext, 0, kEmits),
    SD_BUS_PROPERTY("CanGoPrevious", "b", GetCanGoPrevious, 0, kEmits),
    SD_BUS_PROPERTY("CanPlay", "b", GetConstBool<true>, 0, kConst),
    SD_BUS_PROPERTY("CanPause", "b", GetConstBool<true>, 0, kConst),
    SD_BUS_PROPERTY("CanSeek", "b", GetConstBool<false>, 0, kConst),
    SD_BUS_PROPERTY("CanControl", "b", GetConstBool<true>, 0, kConst),
    SD_BUS_VTABLE_END,
};

// Runs on the owner's thread, which may use the bus only until the thread starts. On false no
// thread is running, and destroying the player closes the bus.
bool MprisPlayer::Begin() {
    if (!m_wakeup.Valid()) return false;
    sd_bus* bus = m_bus.get();
    // Both interfaces are in place before the name is requested, so a client that sees the name
    // finds the object complete. The null slot ties each registration to the connection's life.
    if (sd_bus_add_object_vtable(bus, nullptr, kObjectPath, kRootInterface, kRootVtable, this) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, kObjectPath, kPlayerInterface, kPlayerVtable, this) < 0)
        return false;
    // This only queues the request; the answer is handled in Run.
    RequestName(kBusName);
    m_thread = std::thread([this] { Run(); });
    return true;
}

}  // namespace

std::unique_ptr<MediaControls> MediaControls::Start(const PlayerStatus& initial,
                                                    std::function<void(PlayerCommand)> onCommand, Post post) {
    // No WaitReady here: the greeting is left to the bus thread's sd_bus_process, so the caller is
    // not held up by the daemon.
    BusPtr bus = OpenBus(BusKind::Session);
    if (!bus) return nullptr;
    auto player = std::make_unique<MprisPlayer>(std::move(bus), initial, std::move(onCommand), std::move(post));
    if (!player->Begin()) return nullptr;
    return player;
}

}  // namespace tonarium::desktop
