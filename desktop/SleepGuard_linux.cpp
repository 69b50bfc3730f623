// The sleep lock on Linux: the desktop portal's Inhibit where a portal runs
// (it also serves sandboxed programs and tells the desktop who holds the
// lock), else logind's "idle" inhibitor. Only idleness is held off, never a
// suspend the person asks for. The bus work runs on a thread of its own so
// the player never waits on a daemon.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "desktop/Bus_linux.h"
#include "desktop/Desktop.h"

namespace tonarium::desktop {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr std::uint32_t kPortalInhibitSuspend = 4;
constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kWho[] = "Tonarium Mixer";
constexpr char kWhy[] = "Playing sound";

// Each kind of failure is told once; a long session would repeat it otherwise.
enum Failure { kPortalInhibit, kPortalClose, kLogindInhibit, kSuspend, kFailureKinds };

class InhibitGuard final : public SleepGuard {
public:
    InhibitGuard() : m_thread([this] { Run(); }) {}

    ~InhibitGuard() override {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();  // the thread lets go of the lock as it ends
    }

    void SetSounding(bool sounding) override {
        {
            std::lock_guard lock(m_mutex);
            if (sounding == m_wanted) return;
            m_wanted = sounding;
        }
        m_changed.notify_one();
    }

    void Suspend() override {
        {
            std::lock_guard lock(m_mutex);
            m_wanted = false;  // sound that plays on after waking takes the lock anew
            m_suspend = true;
        }
        m_changed.notify_one();
    }

private:
    void Run();
    void Take();
    void LetGo();
    void AskSuspend();
    bool TakeFromPortal(sd_bus* session);
    sd_bus* Session();
    sd_bus* System();
    void Report(Failure kind, const char* what, const char* why);

    // Handed over from the player's thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_wanted = false;
    bool m_applied = false;  // the last m_wanted the thread acted on, whether or not the bus obliged
    bool m_suspend = false;
    bool m_stop = false;

    // The thread's own.
    BusPtr m_session;
    BusPtr m_system;
    std::string m_portalRequest;  // the portal's handle while it holds the lock
    int m_inhibitFd = -1;         // logind's, while it holds the lock
    bool m_reported[kFailureKinds] = {};

    std::thread m_thread;  // last: it starts once everything above is there
};

void InhibitGuard::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_suspend || m_wanted != m_applied; });
        const bool wanted = m_wanted && !m_stop;
        const bool suspend = std::exchange(m_suspend, false);
        const bool stop = m_stop;
        m_applied = wanted;
        lock.unlock();
        if (wanted)
            Take();
        else
            LetGo();
        // A suspend asked for just before the end still happens: play's sleep timer asks, then quits.
        if (suspend) AskSuspend();
        if (stop) return;
        lock.lock();
    }
}

sd_bus* InhibitGuard::Session() {
    if (m_session && sd_bus_is_open(m_session.get()) <= 0) m_session.reset();
    if (!m_session) {
        m_session = OpenBus(BusKind::Session);
        if (m_session && !WaitReady(m_session.get(), kCallTimeoutUsec)) m_session.reset();
    }
    return m_session.get();
}

sd_bus* InhibitGuard::System() {
    if (m_system && sd_bus_is_open(m_system.get()) <= 0) m_system.reset();
    if (!m_system) {
        m_system = OpenBus(BusKind::System);
        if (m_system && !WaitReady(m_system.get(), kCallTimeoutUsec)) m_system.reset();
    }
    return m_system.get();
}

void InhibitGuard::Report(Failure kind, const char* what, const char* why) {
    if (m_reported[kind]) return;
    m_reported[kind] = true;
    // One line, whatever line breaks the peer put in its words.
    std::string words(why);
    for (char& c : words)
        if (c == '\n' || c == '\r') c = ' ';
    words.erase(words.find_last_not_of(' ') + 1);
    std::fprintf(stderr, "%s: %s: %s\n", ProgramName(), what, words.c_str());
}

bool InhibitGuard::TakeFromPortal(sd_bus* session) {
    MessagePtr call;
    {
        sd_bus_message* message = nullptr;
        if (sd_bus_message_new_method_call(session, &message, kPortalName, kPortalPath,
                                           "org.freedesktop.portal.Inhibit", "Inhibit") < 0)
            return false;
        call.reset(message);
    }
    if (sd_bus_message_append(call.get(), "su", "", kPortalInhibitSuspend) < 0 ||
        sd_bus_message_append(call.get(), "a{sv}", 1, "reason", "s", kWhy) < 0)
        return false;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(session, call.get(), kCallTimeoutUsec, &error, &reply) < 0) {
        Report(kPortalInhibit, "the desktop portal would not keep the computer awake", error.Text());
        return false;
    }
    MessagePtr owned(reply);
    const char* handle = nullptr;
    if (sd_bus_message_read(reply, "o", &handle) < 0) return false;
    m_portalRequest = handle;
    return true;
}

void InhibitGuard::Take() {
    if (!m_portalRequest.empty() || m_inhibitFd >= 0) return;
    if (sd_bus* session = Session()) {
        // Asking only whether the portal runs: starting one here could take seconds, or a desktop's worth.
        BusError error;
        sd_bus_message* reply = nullptr;
        int hasOwner = 0;
        if (sd_bus_call_method(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", kPortalName) >= 0) {
            MessagePtr owned(reply);
            if (sd_bus_message_read(reply, "b", &hasOwner) < 0) hasOwner = 0;
        }
        const bool taken = hasOwner && TakeFromPortal(session);
        Drain(session);
        if (taken) return;
    }
    sd_bus* system = System();
    if (!system) return;  // no logind to ask: nothing to hold
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(system, kLogindName, kLogindPath, kLogindManager, "Inhibit", &error, &reply, "ssss", "idle",
                           kWho, kWhy, "block") < 0) {
        Report(kLogindInhibit, "cannot keep the computer awake", error.Text());
    } else {
        MessagePtr owned(reply);
        int fd = -1;
        // The reply owns its descriptor; the lock lasts as long as our copy stays open.
        if (sd_bus_message_read(reply, "h", &fd) >= 0) m_inhibitFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    Drain(system);
}

void InhibitGuard::LetGo() {
    if (m_inhibitFd >= 0) {
        close(m_inhibitFd);
        m_inhibitFd = -1;
    }
    if (m_portalRequest.empty()) return;
    // A connection that closed took its request with it.
    if (m_session && sd_bus_is_open(m_session.get()) > 0) {
        BusError error;
        if (sd_bus_call_method(m_session.get(), kPortalName, m_portalRequest.c_str(), "org.freedesktop.portal.Request",
                               "Close", &error, nullptr, "") < 0)
            Report(kPortalClose, "the desktop portal would not let go of the sleep lock", error.Text());
        Drain(m_session.get());
    }
    m_portalRequest.clear();
}

void InhibitGuard::AskSuspend() {
    sd_bus* system = System();
    if (!system) {
        // Without any bus there is no desktop to speak of: stay quiet then.
        if (Session()) Report(kSuspend, "cannot suspend", "no system bus");
        return;
    }
    BusError error;
    // false: never a password prompt at a person who has gone to sleep.
    if (sd_bus_call_method(system, kLogindName, kLogindPath, kLogindManager, "Suspend", &error, nullptr, "b", 0) < 0)
        Report(kSuspend, "cannot suspend", error.Text());
    Drain(system);
}

}  // namespace

std::unique_ptr<SleepGuard> SleepGuard::Start() { return std::make_unique<InhibitGuard>(); }

}  // namespace tonarium::desktop
