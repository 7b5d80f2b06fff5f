// The sender gang: every job once per round, all of a round at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "usbsendgang.h"

namespace {

TEST(UsbSendGangTest, EveryJobRunsOncePerRoundWhateverTheCount)
{
    CUsbSendGang gang;
    for (int nJobs : {3, 1, 5, 2, 0, 4}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(nJobs));
        gang.Run(nJobs, [&](int n) { ++runs[static_cast<size_t>(n)]; });
        for (int n = 0; n < nJobs; ++n) EXPECT_EQ(runs[static_cast<size_t>(n)].load(), 1) << nJobs << " jobs, job " << n;
    }
    // The caller takes one job itself; the threads stay for later rounds.
    EXPECT_EQ(gang.GetThreadCount(), 4);
}

// Each job waits until every job of its round has begun: run one after
// another, the first would wait alone. The bound only keeps a fault from
// hanging the test.
TEST(UsbSendGangTest, TheJobsOfARoundRunAtOnce)
{
    CUsbSendGang gang;
    const int nJobs = 6;
    for (int nRound = 0; nRound < 3; ++nRound) {
        std::mutex lock;
        std::condition_variable cv;
        int nStarted = 0;
        std::atomic<int> nMet{0};
        gang.Run(nJobs, [&](int) {
            std::unique_lock<std::mutex> guard(lock);
            ++nStarted;
            cv.notify_all();
            if (cv.wait_for(guard, std::chrono::seconds(30), [&] { return nStarted == nJobs; })) ++nMet;
        });
        EXPECT_EQ(nMet.load(), nJobs) << "round " << nRound;
    }
}

}  // namespace
