#pragma once

// Starts a detached worker thread that runs proc(param) at the highest
// priority the process may have (real-time where allowed, else normal).
// Returns an opaque non-null token, or null when no thread could be started.
void* StartWorkerThread(unsigned (*proc)(void*), void* param);
