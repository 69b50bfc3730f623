// The sleep lock on Windows: what the guard asks of the system, recorded
// through the module's test seam, and the real execution state under Wine.
#include "desktop/Desktop.h"
#include "desktop/SleepGuard_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonarium::desktop {

namespace {

// The calls as words: "hold" (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), "let go"
// (ES_CONTINUOUS alone), "suspend"; any other state is shown as a number.
class RecordedCalls {
public:
    RecordedCalls() {
        SetPowerCallsForTest({[this](EXECUTION_STATE flags) {
                                  if (flags == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED))
                                      calls.push_back("hold");
                                  else if (flags == ES_CONTINUOUS)
                                      calls.push_back("let go");
                                  else
                                      calls.push_back("state " + std::to_string(flags));
                              },
                              [this] { calls.push_back("suspend"); }});
    }
    ~RecordedCalls() { SetPowerCallsForTest({}); }

    std::vector<std::string> calls;
};

struct GuardCase {
    const char* steps;  // 1: sounding, 0: silent, S: suspend; then the guard is destroyed
    std::vector<std::string> calls;
};

TEST(Win32SleepGuard, HoldsWhileSoundingAndLetsGoOnceOtherwise) {
    const GuardCase cases[] = {
        {"", {}},
        {"0", {}},
        {"1", {"hold", "let go"}},  // the destructor lets go
        {"11", {"hold", "let go"}},
        {"10", {"hold", "let go"}},
        {"100", {"hold", "let go"}},
        {"1010", {"hold", "let go", "hold", "let go"}},
        {"1S", {"hold", "let go", "suspend"}},
        {"S", {"suspend"}},
        {"1S1", {"hold", "let go", "suspend", "hold", "let go"}},  // sound after waking holds anew
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(std::string("steps \"") + c.steps + "\"");
        RecordedCalls recorded;
        {
            std::unique_ptr<SleepGuard> guard = SleepGuard::Start();
            ASSERT_NE(guard, nullptr);
            for (const char* step = c.steps; *step; ++step) {
                if (*step == 'S')
                    guard->Suspend();
                else
                    guard->SetSounding(*step == '1');
            }
        }
        EXPECT_EQ(recorded.calls, c.calls);
    }
}

// Without the seam the guard sets the thread's execution state itself.
// A call without ES_CONTINUOUS changes no lasting state and returns the one
// in force.
TEST(Win32SleepGuard, SetsTheRealExecutionState) {
    const EXECUTION_STATE kQuery = 0;
    {
        std::unique_ptr<SleepGuard> guard = SleepGuard::Start();
        guard->SetSounding(true);
        EXPECT_EQ(SetThreadExecutionState(kQuery), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        guard->SetSounding(false);
        EXPECT_EQ(SetThreadExecutionState(kQuery), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
        guard->SetSounding(true);
    }
    EXPECT_EQ(SetThreadExecutionState(kQuery), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

TEST(Win32MediaControls, NoneOnWindows) {
    EXPECT_EQ(MediaControls::Start(
                  {}, [](PlayerCommand) {}, [](std::function<void()>) {}),
              nullptr);
}

}  // namespace

}  // namespace tonarium::desktop
