/*
 * Opens sd-bus connections whose method calls time out, and lets a thread wait for a connection or
 * be woken from poll. OpenBus returns before the daemon's greeting, so a caller that needs a ready
 * bus follows it with WaitReady. Wakeup stands apart: its eventfd can share one poll with a bus
 * descriptor.
 */
#include "desktop/Bus_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tonarium::desktop {
namespace {

std::uint64_t NowUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds: 2 s and 1,500 ns give 2,000,001.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

const char* BusError::Text() const {
    if (m_error.message) return m_error.message;
    return m_error.name ? m_error.name : "no answer";
}

BusPtr OpenBus(BusKind kind) {
    sd_bus* bus = nullptr;
    const int r = kind == BusKind::Session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
    if (r < 0) return nullptr;
    BusPtr owned(bus);
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    return owned;
}

bool WaitReady(sd_bus* bus, std::uint64_t timeoutUsec) {
    // sd-bus's own wait for the greeting is bounded only by its long
    // authentication timeout; this one gives up when we say.
    const std::uint64_t deadline = NowUsec() + timeoutUsec;
    for (;;) {
        const int ready = sd_bus_is_ready(bus);
        if (ready != 0) return ready > 0;
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return false;
        // A step was made and more may be queued, so look again before sleeping.
        if (r > 0) continue;
        const std::uint64_t now = NowUsec();
        if (now >= deadline) return false;
        if (sd_bus_wait(bus, deadline - now) < 0) return false;
    }
}

void Drain(sd_bus* bus) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
}

// Non-blocking, so Clear with no signal pending returns at once.
Wakeup::Wakeup() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (m_fd >= 0) close(m_fd);
}

void Wakeup::Signal() {
    const std::uint64_t one = 1;
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wakeup::Clear() {
    // One read takes the whole count and resets it to zero, so several signals make one wake-up.
    std::uint64_t count = 0;
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

const char* ProgramName() { return program_invocation_short_name; }

}  // namespace tonarium::desktop
