// What the media controls and the sleep lock share on sd-bus: connections
// that never wait unbounded on a daemon, and a wake-up for a thread that
// sleeps in poll.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace tonarium::desktop {

// The longest any call on a bus may take: a frozen daemon costs this, never more.
constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;

// Closing without a flush: a flush waits for a frozen daemon. The daemon
// drops the names and inhibitions of a connection that closes.
struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees what a failed call left in it.
class BusError {
public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&m_error); }

    sd_bus_error* operator&() { return &m_error; }
    // The daemon's or the peer's words, else the error's name.
    const char* Text() const;

private:
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

enum class BusKind { Session, System };

// Connects to the bus (DBUS_SESSION_BUS_ADDRESS / DBUS_SYSTEM_BUS_ADDRESS or
// the usual sockets) with kCallTimeoutUsec on every call. Null, at once, where
// no bus listens. Does not wait for the daemon's greeting.
BusPtr OpenBus(BusKind kind);

// Waits at most `timeoutUsec` until the daemon has greeted the connection.
bool WaitReady(sd_bus* bus, std::uint64_t timeoutUsec);

// Handles and drops the messages that arrived while nobody read them.
void Drain(sd_bus* bus);

// An eventfd: Signal from any thread wakes the thread that polls Fd().
class Wakeup {
public:
    Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Signal();
    void Clear();

private:
    int m_fd = -1;
};

// The running program's name, for the one line a failure is worth.
const char* ProgramName();

}  // namespace tonarium::desktop
