/*
 * Exercises how the simulated machine handles injected failures and hot-plug: request and open
 * failures, a unit that vanishes after a set number of commands, a camera that stops answering, a
 * per-command delay in virtual time, and drive letters with their volume broadcasts across unplug
 * and replug. Each test installs a SimMachine through ScopedMachine, so the sys calls it makes
 * reach that machine. Broadcasts are read back oldest first through Drain. The FaultTest fixture
 * plugs one camera, opens it and throws away the arrival broadcast before each test body runs.
 */
#include <gtest/gtest.h>

#include "simtestutil.h"

namespace {

using simtest::Buffered;

// Polls until the queue reports empty. The list then holds every pending broadcast, oldest first,
// and the queue is left empty.
std::vector<sys::DeviceChange> Drain(sim::SimMachine& m)
{
    std::vector<sys::DeviceChange> list;
    sys::DeviceChange change;
    while (m.PollDeviceChange(change)) list.push_back(change);
    return list;
}

// Treats the record as a volume broadcast, so it only makes sense for volume events. Bit n of the
// mask stands for drive letter 'A' + n, so 1u << 3 is D:.
DWORD MaskOf(const sys::DeviceChange& change)
{
    return reinterpret_cast<const DEV_BROADCAST_VOLUME*>(change.data)->dbcv_unitmask;
}

class FaultTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so m exists before scope installs it, and both come
    // before the camera is plugged and opened through sys calls. The Drain throws away the
    // camera's arrival broadcast, so tests see only the broadcasts they cause.
    FaultTest() : scope(m), cam(m.PlugCamera()), h(simtest::Open(cam)) { Drain(m); }
    // Closes the handle while scope still routes sys calls to m. Afterwards scope and then m are
    // destroyed, in reverse declaration order.
    ~FaultTest() override { sys::CloseHandle(h); }

    // Each call is one request to the camera and counts against the failure settings used below.
    simtest::Reply Inquiry() { return Buffered(h, simtest::kInquiry50, 50); }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    sim::SimCamera& cam;
    HANDLE h;
};

TEST_F(FaultTest, RequestsFailTheGivenNumberOfTimesThenSucceed)
{
    // The count is used up one per request, so the third request sees no failure.
    cam.FailNextRequests(2, ERROR_IO_DEVICE);
    for (int i = 0; i < 2; ++i) {
        const auto r = Inquiry();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_IO_DEVICE));
    }
    EXPECT_TRUE(Inquiry().ok);
    // Only the successful request ran on the unit; the two failed requests are not counted.
    EXPECT_EQ(cam.CommandsRun(), 1u);
}

TEST_F(FaultTest, OpensFailUntilTheCountIsSpent)
{
    cam.FailNextOpens(1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(simtest::Open(cam), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The fixture's handle is still open, yet this second open succeeds once the single injected
    // failure is spent.
    HANDLE second = simtest::Open(cam);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    sys::CloseHandle(second);

    // A count of UINT32_MAX keeps every one of the following opens failing.
    cam.FailNextOpens(UINT32_MAX, ERROR_SHARING_VIOLATION);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(simtest::Open(cam), INVALID_HANDLE_VALUE);
}

TEST_F(FaultTest, VanishingUnitFailsAfterTheGivenCommandsAndLeavesTheLists)
{
    // The second command still succeeds, and it is the one that detaches the unit. Every request
    // after it fails as disconnected.
    cam.VanishAfterCommands(2);
    EXPECT_TRUE(Inquiry().ok);
    EXPECT_TRUE(cam.Attached());
    EXPECT_TRUE(Inquiry().ok);
    EXPECT_FALSE(cam.Attached());
    for (int i = 0; i < 2; ++i) {
        const auto r = Inquiry();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    }
    // A detached unit is absent from the present disk-interface list, so enumeration fails at
    // index 0, and opening it by path reports file not found.
    HDEVINFO set = sys::SetupDiGetClassDevsW(&sysguid::kDiskInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA ifd{};
    ifd.cbSize = sizeof(ifd);
    EXPECT_FALSE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kDiskInterface, 0, &ifd));
    sys::SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(simtest::Open(cam), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Only the removal is queued, because the fixture drained the arrival. Its mask, 1u << 3, is
    // the camera's D:.
    const auto changes = Drain(m);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].nEventType, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(MaskOf(changes[0]), 1u << 3);
}

TEST_F(FaultTest, VanishAtOnceFailsTheNextRequest)
{
    // With a count of zero the unit stays attached until the next request. That request fails and
    // detaches it without running any command.
    cam.VanishAfterCommands(0);
    EXPECT_TRUE(cam.Attached());
    const auto r = Inquiry();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(cam.Attached());
    EXPECT_EQ(cam.CommandsRun(), 0u);
}

TEST_F(FaultTest, StoppedCameraFailsEveryRequestAfterItsTimeout)
{
    // In the default stop, each request fails only after the camera's timeout has passed in
    // virtual time: 3 requests × 10000 ms = 30000 ms, and none of them runs.
    cam.StopAnswering();
    const ULONGLONG before = m.GetTickCount64();
    for (int i = 0; i < 3; ++i) {
        const auto r = Inquiry();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    }
    // Each request waited for its own 10-second timeout.
    EXPECT_EQ(m.GetTickCount64() - before, 30000u);
    EXPECT_EQ(cam.CommandsRun(), 0u);

    // With these arguments the failure comes back at once with the given error, so the tick count
    // stays at 30000.
    cam.StopAnswering(ERROR_IO_DEVICE, false);
    EXPECT_EQ(Inquiry().error, static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_EQ(m.GetTickCount64() - before, 30000u);
    cam.ResumeAnswering();
    EXPECT_TRUE(Inquiry().ok);
}

TEST_F(FaultTest, SlowUnitTakesVirtualTimePerCommand)
{
    // Two inquiries at 1500 ms each put the fresh machine's tick count at exactly 3000, which
    // assumes the fixture's setup took no virtual time. The local clock is expected to move with
    // it and read second 10.
    cam.SetCommandDelayMs(1500);
    SYSTEMTIME st{};
    EXPECT_TRUE(Inquiry().ok);
    EXPECT_TRUE(Inquiry().ok);
    EXPECT_EQ(m.GetTickCount64(), 3000u);
    m.GetLocalTime(&st);
    EXPECT_EQ(st.wSecond, 10);
}

// --- Plug and unplug -------------------------------------------------------------

TEST(SimPlug, EachUnitGetsADriveLetterAndItsBroadcasts)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // Drive letters are handed out in plug order from D:, after the fixed C:. GetLogicalDrives
    // sets bit 2 for C:, bit 3 for D: and bit 4 for E:.
    auto& cam = m.PlugCamera();
    auto& stick = m.PlugStick();
    EXPECT_EQ(cam.DriveLetter(), L'D');
    EXPECT_EQ(stick.DriveLetter(), L'E');
    EXPECT_EQ(sys::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
    EXPECT_EQ(sys::GetDriveTypeW(L"E:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_EQ(sys::GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
    // F: has no unit yet, so it reports no root directory.
    EXPECT_EQ(sys::GetDriveTypeW(L"F:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));

    m.Unplug(cam);
    m.Unplug(cam);  // a second unplug changes nothing
    // The unplugged camera keeps its claim on D:, so the new stick gets the next free letter, F:,
    // and the replugged camera gets D: back.
    auto& other = m.PlugStick({"Other", "Disk", "1.00", "Z1"});
    EXPECT_EQ(other.DriveLetter(), L'F');  // D: stays promised to the camera
    m.Plug(cam);
    EXPECT_EQ(cam.DriveLetter(), L'D');

    const auto changes = Drain(m);
    struct Expected {
        UINT event;
        DWORD mask;
    };
    // Five broadcasts in order: two arrivals, one removal (only the first unplug counts), the new
    // stick on F: (bit 5), and the camera back on D:.
    const Expected expected[] = {
        {DBT_DEVICEARRIVAL, 1u << 3},        {DBT_DEVICEARRIVAL, 1u << 4}, {DBT_DEVICEREMOVECOMPLETE, 1u << 3},
        {DBT_DEVICEARRIVAL, 1u << 5},        {DBT_DEVICEARRIVAL, 1u << 3},
    };
    ASSERT_EQ(changes.size(), std::size(expected));
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].nEventType, expected[i].event) << i;
        EXPECT_EQ(MaskOf(changes[i]), expected[i].mask) << i;
        EXPECT_EQ(changes[i].dataSize, sizeof(DEV_BROADCAST_VOLUME));
    }
}

TEST(SimPlug, HandlesOfAnUnpluggedUnitStayDeadEvenAfterReplug)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& cam = m.PlugCamera();
    HANDLE old = simtest::Open(cam);
    m.Unplug(cam);
    // After unplug the handle fails as disconnected, and it still fails after replug: a replug
    // does not revive handles opened before it.
    EXPECT_EQ(Buffered(old, simtest::kInquiry50, 50).error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    m.Plug(cam);
    EXPECT_EQ(Buffered(old, simtest::kInquiry50, 50).error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    // The dead handle does not block a new exclusive open.
    HANDLE fresh = sys::CreateFileW(cam.InterfacePath(false).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Buffered(fresh, simtest::kInquiry50, 50).ok);
    // The dead handle can still be closed once; a second close fails.
    EXPECT_TRUE(sys::CloseHandle(old));
    EXPECT_FALSE(sys::CloseHandle(old));
    sys::CloseHandle(fresh);
}

TEST(SimPlug, UnitKeepsItsHistoryAcrossReplug)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& cam = m.PlugCamera();
    HANDLE h = simtest::Open(cam);
    const std::vector<uint8_t> none;
    // One vendor command with no data phase is sent before unplug. The unit's record of it
    // survives unplug and replug, and the replug reuses the same unit instead of adding a new one.
    Buffered(h, simtest::VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7}), 0, &none);
    sys::CloseHandle(h);
    m.Unplug(cam);
    m.Plug(cam);
    EXPECT_EQ(cam.DateTimes().size(), 1u);
    EXPECT_EQ(m.Units().size(), 1u);
}

}  // namespace
