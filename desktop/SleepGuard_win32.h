// The calls the Windows sleep guard makes of the system, which tests replace
// to record them: a test must neither hold a machine awake nor put it to sleep.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <functional>

namespace tonarium::desktop {

struct PowerCalls {
    // SetThreadExecutionState(flags), on the calling thread.
    std::function<void(EXECUTION_STATE flags)> setExecutionState;
    // SetSuspendState(FALSE, FALSE, FALSE) of powrprof.dll, with the shutdown
    // privilege it needs.
    std::function<void()> suspend;
};

// Guards started from now on make these calls instead of the system's; empty
// calls bring the system's back.
void SetPowerCallsForTest(PowerCalls calls);

}  // namespace tonarium::desktop

#endif
