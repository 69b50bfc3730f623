#include "platform/Thread.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>

namespace tonarium::platform {
namespace {
struct Start {
    unsigned (*proc)(void*);
    void* param;
};
DWORD WINAPI Trampoline(LPVOID p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    return s.proc(s.param);
}
}  // namespace

void* StartWorkerThread(unsigned (*proc)(void*), void* param) {
    auto* s = new Start{proc, param};
    HANDLE h = CreateThread(nullptr, 0, Trampoline, s, CREATE_SUSPENDED, nullptr);
    if (!h) {
        delete s;
        return nullptr;
    }
    SetThreadPriority(h, THREAD_PRIORITY_HIGHEST);
    ResumeThread(h);
    CloseHandle(h);
    return reinterpret_cast<void*>(1);
}

// A limited wait (for a block back from winmm) still polls. The unlimited
// one, a device at rest, sleeps in the C++ library's wait; its notify costs
// one load when nobody waits, so winmm's callback may still call it.
void WaitWhileEqual(const std::atomic<int>& word, int seen, int timeoutMs) {
    if (timeoutMs < 0)
        word.wait(seen, std::memory_order_relaxed);
    else
        Sleep(10);
}
void WakeWaiters(std::atomic<int>& word) { word.notify_all(); }

}  // namespace tonarium::platform
#else
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace tonarium::platform {
namespace {
struct Start {
    unsigned (*proc)(void*);
    void* param;
};
void* Trampoline(void* p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    // Real-time scheduling keeps the queue topped up under load; without the
    // right to it the thread simply stays at normal priority.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    s.proc(s.param);
    return nullptr;
}
}  // namespace

void* StartWorkerThread(unsigned (*proc)(void*), void* param) {
    auto* s = new Start{proc, param};
    pthread_t t;
    if (pthread_create(&t, nullptr, Trampoline, s) != 0) {
        delete s;
        return nullptr;
    }
    pthread_detach(t);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(t) | 1);
}

// A futex: the waiting thread makes no call but this one, and is woken
// exactly when a block comes back.
static_assert(sizeof(std::atomic<int>) == sizeof(int));

void WaitWhileEqual(const std::atomic<int>& word, int seen, int timeoutMs) {
    timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAIT_PRIVATE, seen, timeoutMs < 0 ? nullptr : &ts,
            nullptr, 0);
}

void WakeWaiters(std::atomic<int>& word) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace tonarium::platform
#endif
