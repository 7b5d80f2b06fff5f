/*
 * Checks the sys critical-section calls in two ways. A thread may enter a section it already
 * holds, and it needs as many leaves as enters before another thread gets in. Four threads that
 * increment a shared counter through one section lose no updates.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sys.h"

namespace {

TEST(CriticalSection, SameThreadMayEnterAgain)
{
    CRITICAL_SECTION cs;
    sys::InitializeCriticalSection(&cs);
    sys::EnterCriticalSection(&cs);
    sys::EnterCriticalSection(&cs);
    sys::LeaveCriticalSection(&cs);
    // Still held once: another thread must not get in yet.
    bool entered = false;
    std::thread other([&] {
        sys::EnterCriticalSection(&cs);
        entered = true;
        sys::LeaveCriticalSection(&cs);
    });
    // The 50 ms pause gives the other thread time to reach the section and block; entered stays
    // false only because one hold remains.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    sys::LeaveCriticalSection(&cs);
    other.join();
    EXPECT_TRUE(entered);
    sys::DeleteCriticalSection(&cs);
}

TEST(CriticalSection, KeepsThreadsApart)
{
    CRITICAL_SECTION cs;
    sys::InitializeCriticalSection(&cs);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                sys::EnterCriticalSection(&cs);
                const long seen = counter;
                std::this_thread::yield();
                // Read, yield, then write: without exclusion a thread switch between the read and
                // the write would drop another thread's increment, and the total of 4 × 20000 =
                // 80000 would come up short.
                counter = seen + 1;
                sys::LeaveCriticalSection(&cs);
                if (i % 1000 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 80000);
    sys::DeleteCriticalSection(&cs);
}

}  // namespace
