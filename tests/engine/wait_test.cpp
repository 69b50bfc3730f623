// The mixing thread's waits (platform/Thread): the one without a limit, which
// a resting device sleeps in, lasts until it is woken, on every platform.
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tonarium::platform {

namespace {

TEST(WaitWhileEqual, WithoutALimitSleepsUntilWoken) {
    std::atomic<int> word{0};
    std::atomic<int> wakeUps{0};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        // Returns at once for a value that is no longer there.
        WaitWhileEqual(word, 7, -1);
        while (word.load() == 0) {
            WaitWhileEqual(word, 0, -1);
            wakeUps.fetch_add(1);
        }
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    EXPECT_LE(wakeUps.load(), 1) << "a wait that polls or fails at once rather than sleeping";
    word = 1;
    WakeWaiters(word);
    waiter.join();
    EXPECT_TRUE(returned.load());
}

}  // namespace

}  // namespace tonarium::platform
