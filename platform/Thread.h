#pragma once

#include <atomic>

namespace tonarium::platform {

// Starts a detached worker thread that runs proc(param) at the highest
// priority the process may have (real-time where allowed, else normal).
// Returns an opaque non-null token, or null when no thread could be started.
void* StartWorkerThread(unsigned (*proc)(void*), void* param);

// Sleeps while `word` still holds `seen`, until another thread calls
// WakeWaiters on it, or for at most `timeoutMs`; a negative `timeoutMs` waits
// with no limit (a resting thread makes no wake-up at all). Where the platform
// has no such wait, a limited wait sleeps 10 ms and returns.
void WaitWhileEqual(const std::atomic<int>& word, int seen, int timeoutMs);
void WakeWaiters(std::atomic<int>& word);

}  // namespace tonarium::platform
