// The service's control handler and worker loop, driven as the Service
// Control Manager drives them, with a fake work in place of the cameras.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fwservice.h"
#include "fwnotice.h"

namespace {

using State = fw::ServiceLoop::State;

// A camera that is there or not; each call is counted, and a tick can be
// held until the test lets it go (a command under way).
class FakeWork : public fw::ServiceWork {
public:
    // Counts the look and wakes any WaitFor, then reports whether the camera is there, so a false
    // answer leaves the loop without a camera.
    bool Reconnect() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++nReconnects;
        m_cv.notify_all();
        return bCamera;
    }
    // The count is raised and waiters woken before the hold, so WaitFor(nTicks, 1) returns while a
    // held tick is still under way; the wait gives up the mutex, so HoldTicks(false) can let it
    // go.
    bool Tick() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++nTicks;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !bHoldTick; });
        return bCamera;
    }
    // Returned to the loop as the gap after a tick; one millisecond keeps a test that waits for a
    // few ticks short.
    DWORD MsToNextTick() override { return 1; }
    void End() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++nEnds;
    }
    // Every code is recorded. Only the simulated toggle flips the camera, and it answers with the
    // device event that fits the new state: arrival once the camera is there, removal once it is
    // gone. Any other code answers 0 and changes nothing.
    DWORD UserControl(DWORD dwControl) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        userControls.push_back(dwControl);
        if (dwControl != fw::kServiceControlSimulatedToggle) return 0;
        bCamera = !bCamera;
        return bCamera ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    }

    // Waits until the count reaches n.
    void WaitFor(const int& count, int n)
    {
        // The count is taken by reference, so the predicate rereads the member under the mutex
        // each time; only Reconnect, Tick and HoldTicks notify, so this suits nReconnects and
        // nTicks.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return count >= n; });
    }
    void SetCamera(bool b)
    {
        // Takes effect at the next Reconnect or Tick, which read bCamera under the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        bCamera = b;
    }
    void HoldTicks(bool b)
    {
        // Notifies, so a Tick already waiting on the hold sees the change at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        bHoldTick = b;
        m_cv.notify_all();
    }
    int Count(const int& count)
    {
        // Reads under the mutex, so a count the worker is still raising is read whole while the
        // loop runs.
        std::lock_guard<std::mutex> lock(m_mutex);
        return count;
    }

    // Public so a test can read them directly once the worker is joined, when no other thread
    // writes them.
    bool bCamera = false;
    bool bHoldTick = false;
    int nReconnects = 0, nTicks = 0, nEnds = 0;
    std::vector<DWORD> userControls;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// The loop on a worker thread, with the states it reported.
class ServiceLoopTest : public ::testing::Test {
protected:
    ServiceLoopTest()
        : loop([this](State s) {
              std::lock_guard<std::mutex> lock(m_mutex);
              states.push_back(s);
              m_cv.notify_all();
          })
    {
    }
    ~ServiceLoopTest() override
    {
        // A worker left running after a failed check is stopped and joined here, because a
        // std::thread destroyed while joinable ends the process.
        if (worker.joinable()) {
            loop.Control(fw::kServiceControlStop, 0, nullptr);
            worker.join();
        }
    }
    void Start()
    {
        worker = std::thread([this] { loop.Run(work); });
        // Returns only once Running is reported, so controls sent afterwards reach a loop that has
        // taken its first look.
        WaitForState(State::Running);
    }
    void WaitForState(State s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the latest state counts: a state that has already been passed does not satisfy the
        // wait.
        m_cv.wait(lock, [&] { return !states.empty() && states.back() == s; });
    }
    void StopAndJoin(DWORD dwControl = fw::kServiceControlStop)
    {
        // After the join the work's counters and states can be read without the lock.
        EXPECT_EQ(loop.Control(dwControl, 0, nullptr), 0u);
        worker.join();
    }
    DWORD Device(DWORD dwEventType, DWORD dwDeviceType = DBT_DEVTYP_DEVICEINTERFACE)
    {
        // A bare record with only its size and device type, as a device event brings it.
        DEV_BROADCAST_HDR hdr{};
        hdr.dbch_size = sizeof(hdr);
        hdr.dbch_devicetype = dwDeviceType;
        return loop.Control(fw::kServiceControlDeviceEvent, dwEventType, &hdr);
    }

    FakeWork work;
    fw::ServiceLoop loop;
    std::thread worker;
    std::vector<State> states;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

TEST_F(ServiceLoopTest, WithNoCameraItWaitsWithoutTicksUntilStopped)
{
    Start();
    StopAndJoin();
    // The one look is the one the loop takes as it starts; with no camera it never ticks.
    EXPECT_EQ(work.nReconnects, 1);
    EXPECT_EQ(work.nTicks, 0);
    // The stop is the only thing that woke it.
    EXPECT_EQ(loop.Wakes(), 1u);
    EXPECT_EQ(work.nEnds, 1);
    EXPECT_EQ(states, (std::vector<State>{State::Running, State::StopPending, State::Stopped}));
}

TEST_F(ServiceLoopTest, ArrivalStartsTheTicksAndRemovalStopsThem)
{
    Start();
    // Set before the arrival, so the look the arrival causes finds the camera and the ticks begin.
    work.SetCamera(true);
    EXPECT_EQ(Device(DBT_DEVICEARRIVAL), 0u);
    work.WaitFor(work.nTicks, 3);
    // One look at the start and one for the arrival.
    EXPECT_EQ(work.Count(work.nReconnects), 2);

    work.SetCamera(false);
    EXPECT_EQ(Device(DBT_DEVICEREMOVECOMPLETE), 0u);
    // The third look is the one the removal causes; after it the loop is idle again.
    work.WaitFor(work.nReconnects, 3);
    // Idle again: nothing ticks between the removal and the stop.
    const int nTicksAtRemoval = work.Count(work.nTicks);
    StopAndJoin();
    EXPECT_EQ(work.nTicks, nTicksAtRemoval);
    EXPECT_EQ(work.nEnds, 1);
}

// Only the arrival and removal of an interface wake it; the rest is
// granted (a refused query would block the removal of a disk).
struct ControlCase {
    const char* name;
    DWORD dwControl;
    DWORD dwEventType;
    DWORD dwDeviceType;  // 0: no record
    // The value Control must return for this code.
    DWORD dwAnswer;
    // Whether the code makes the loop take a second look (Reconnect), which also counts as a wake.
    bool bLooksAgain;
};

class ServiceControlTest : public ServiceLoopTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ServiceControlTest, AnswersAndWakesAsTheCodeDeserves)
{
    const ControlCase& c = GetParam();
    Start();
    DEV_BROADCAST_HDR hdr{};
    hdr.dbch_size = sizeof(hdr);
    hdr.dbch_devicetype = c.dwDeviceType;
    // A device type of 0 passes no record at all, which is the ArrivalWithoutRecord case.
    EXPECT_EQ(loop.Control(c.dwControl, c.dwEventType, c.dwDeviceType ? &hdr : nullptr), c.dwAnswer);
    // Waits for the second look before stopping, so the stop cannot overtake the wake it should
    // follow.
    if (c.bLooksAgain) work.WaitFor(work.nReconnects, 2);
    StopAndJoin();
    EXPECT_EQ(work.nReconnects, c.bLooksAgain ? 2 : 1);
    // Besides the stop, only a code that made it look again woke it.
    EXPECT_EQ(loop.Wakes(), c.bLooksAgain ? 2u : 1u);
    EXPECT_EQ(work.nTicks, 0);
}

// Pause is sent as the raw code 2 and is refused as not implemented; a query to remove a handle is
// granted with 0 and wakes nothing. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Codes, ServiceControlTest,
    ::testing::Values(
        ControlCase{"Interrogate", fw::kServiceControlInterrogate, 0, 0, 0, false},
        ControlCase{"Pause", 2, 0, 0, ERROR_CALL_NOT_IMPLEMENTED, false},
        ControlCase{"InterfaceArrival", fw::kServiceControlDeviceEvent, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0,
                    true},
        ControlCase{"InterfaceRemoval", fw::kServiceControlDeviceEvent, DBT_DEVICEREMOVECOMPLETE,
                    DBT_DEVTYP_DEVICEINTERFACE, 0, true},
        ControlCase{"QueryRemove", fw::kServiceControlDeviceEvent, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_HANDLE, 0, false},
        ControlCase{"VolumeArrival", fw::kServiceControlDeviceEvent, DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 0, false},
        ControlCase{"ArrivalWithoutRecord", fw::kServiceControlDeviceEvent, DBT_DEVICEARRIVAL, 0, 0, false}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceLoopTest, StopDuringACommandIsAnsweredAtOnceAndEndsAfterIt)
{
    // Both are set before Start, so the very first tick is the one held.
    work.SetCamera(true);
    work.HoldTicks(true);
    Start();
    // The worker is now inside Tick and stays there until HoldTicks(false).
    work.WaitFor(work.nTicks, 1);
    // The handler's thread is not held by the command.
    EXPECT_EQ(loop.Control(fw::kServiceControlStop, 0, nullptr), 0u);
    EXPECT_EQ(loop.Current(), State::StopPending);
    // A zero wait shows the loop has not ended while the tick is held.
    EXPECT_FALSE(loop.WaitEnded(0));
    work.HoldTicks(false);
    EXPECT_TRUE(loop.WaitEnded(INFINITE));
    worker.join();
    // After the held tick the loop ends instead of ticking again.
    EXPECT_EQ(work.nTicks, 1);
    EXPECT_EQ(work.nEnds, 1);
    EXPECT_EQ(states, (std::vector<State>{State::Running, State::StopPending, State::Stopped}));
}

TEST_F(ServiceLoopTest, ShutdownEndsLikeStopAndASecondStopChangesNothing)
{
    work.SetCamera(true);
    Start();
    work.WaitFor(work.nTicks, 1);
    StopAndJoin(fw::kServiceControlShutdown);
    // The stop comes after the loop has ended; it is still answered 0 and adds no End and no
    // state.
    EXPECT_EQ(loop.Control(fw::kServiceControlStop, 0, nullptr), 0u);
    EXPECT_EQ(work.nEnds, 1);
    EXPECT_EQ(states, (std::vector<State>{State::Running, State::StopPending, State::Stopped}));
}

TEST_F(ServiceLoopTest, StopBeforeTheLoopRunsStartsNothing)
{
    // Sent before Run, so the worker is never started and the fixture's destructor has nothing to
    // join.
    EXPECT_EQ(loop.Control(fw::kServiceControlStop, 0, nullptr), 0u);
    // Runs on the test's own thread and returns without a look, yet still calls End once and
    // reports no Running.
    loop.Run(work);
    EXPECT_EQ(work.nReconnects, 0);
    EXPECT_EQ(work.nEnds, 1);
    EXPECT_EQ(states, (std::vector<State>{State::StopPending, State::Stopped}));
}

// The simulated plug comes back through the device-event road.
TEST_F(ServiceLoopTest, OwnControlCodeIsActedOutOnTheWorkerAndToldAsADeviceEvent)
{
    Start();
    EXPECT_EQ(loop.Control(fw::kServiceControlSimulatedToggle, 0, nullptr), 0u);
    // The first toggle put the camera there, so ticks follow as after an arrival.
    work.WaitFor(work.nTicks, 2);
    EXPECT_EQ(loop.Control(fw::kServiceControlSimulatedToggle, 0, nullptr), 0u);
    // The second toggle removed it; the third look marks the loop idle again.
    work.WaitFor(work.nReconnects, 3);
    const int nTicksAtRemoval = work.Count(work.nTicks);
    StopAndJoin();
    EXPECT_EQ(work.nTicks, nTicksAtRemoval);
    // UserControl received both toggles, in order.
    EXPECT_EQ(work.userControls, (std::vector<DWORD>{fw::kServiceControlSimulatedToggle, fw::kServiceControlSimulatedToggle}));
}

TEST(RecordSinkTest, TakesTheRecordAndTheNoticesUntilCleared)
{
    std::vector<std::pair<int, std::wstring>> lines;
    fw::SetRecordSink([&](int nPriority, const std::wstring& text) { lines.emplace_back(nPriority, text); });
    fw::WriteRecordLine(fw::kJournalNotice, L"the camera's clock is set");
    // A notice reaches the sink at warning priority, as the last check shows.
    fw::ShowNotice(L"the computer's clock is not synchronized");
    fw::SetRecordSink(nullptr);
    // With the sink cleared, a line is refused instead of being taken.
    EXPECT_FALSE(fw::SendToRecordSink(fw::kJournalInfo, L"after"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(fw::kJournalNotice, std::wstring(L"the camera's clock is set")));
    EXPECT_EQ(lines[1], std::make_pair(fw::kJournalWarning, std::wstring(L"the computer's clock is not synchronized")));
}

}  // namespace
