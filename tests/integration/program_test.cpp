// The whole program (application, wrapper, library, simulated camera) on
// virtual time: connecting, sending, unplugging, several units, faults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "tavreltestenv.h"

namespace {

using sim::SimCamera;
using tavreltest::TavrelEnv;

// The camera's record of the first tick, compared whole against each entry in DateTimes().
const SimCamera::DateTime k20100820_090507 = {0x07, 0xDA, 0x08, 0x14, 0x09, 0x05, 0x07};

// The clock starts one second before the first tick, so tick n (at n*1000 virtual ms) sends
// 09:05:06 plus n seconds.
class ProgramTest : public ::testing::Test {
protected:
    // The first tick, a second after start, falls on 09:05:07.
    ProgramTest() { env.machine.SetLocalTime(TavrelEnv::Time(2010, 8, 20, 9, 5, 6)); }

    // Only the serial differs from the default identity, so two such cameras are told apart by
    // listing order alone.
    static sim::MassStorageUnit::Identity CameraId(const char* pszSerial)
    {
        sim::MassStorageUnit::Identity id = SimCamera::DefaultIdentity();
        id.serial = pszSerial;
        return id;
    }

    // Units plugged in before the program started: their broadcasts are past.
    SimCamera& PlugBeforeStart(const sim::MassStorageUnit::Identity& id = SimCamera::DefaultIdentity())
    {
        SimCamera& cam = env.machine.PlugCamera(id);
        // Dropping the arrival broadcast makes the program find the unit by enumerating, not by
        // reacting to a plug-in notice.
        env.DropPendingBroadcasts();
        return cam;
    }

    TavrelEnv env;
};

TEST_F(ProgramTest, TheFirstTickOpensTheCameraAndSendsTheLocalTime)
{
    SimCamera& cam = PlugBeforeStart();
    size_t nOpensBeforeTick = 0;
    // Runs one virtual millisecond before the first tick, to show no open is attempted earlier.
    env.ui.At(999, [&] { nOpensBeforeTick = env.Calls("CreateFileW"); });
    env.ui.StopAt(1000);
    EXPECT_EQ(env.Run(), 0);

    EXPECT_EQ(nOpensBeforeTick, 0u);  // nothing is tried before the first tick
    ASSERT_EQ(cam.DateTimes().size(), 1u);
    EXPECT_EQ(cam.DateTimes()[0], k20100820_090507);
    EXPECT_EQ(env.Status(), L"Send Data: 2010/08/20 09:05:07, Succeed");
    EXPECT_EQ(env.Clock(), L"2010/08/20 09:05:07");

    // On the wire: one pass-through request, the 16-byte block, no data, 10 s.
    auto ioctls = env.machine.CallsTo("DeviceIoControl");
    ASSERT_FALSE(ioctls.empty());
    // The date-time send is the last control call, so it is checked here; numbers.at(1) holds the
    // control code passed.
    const auto& last = ioctls.back();
    EXPECT_EQ(last.numbers.at(1), static_cast<uint64_t>(IOCTL_SCSI_PASS_THROUGH));
    ASSERT_GE(last.input.size(), sizeof(SCSI_PASS_THROUGH));
    SCSI_PASS_THROUGH spt;
    std::memcpy(&spt, last.input.data(), sizeof(spt));
    EXPECT_EQ(spt.CdbLength, 16);
    EXPECT_EQ(spt.DataTransferLength, 0u);
    EXPECT_EQ(spt.TimeOutValue, 10u);
    // Only the first 14 of the 16 command bytes are compared; the last two are left unchecked.
    const BYTE head[14] = {0xF0, 0xFF, 0x01, 0x07, 0xDA, 0x08, 0x14, 0x09, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(spt.Cdb, head, sizeof(head)), 0);

    // The camera is closed and the mutex released on the way out.
    EXPECT_EQ(env.machine.OpenHandleCount(cam), 0u);
    EXPECT_FALSE(env.machine.MutexOwnedHere(tavreltest::kMutexName));
}

TEST_F(ProgramTest, EachTickSendsItsOwnMoment)
{
    SimCamera& cam = PlugBeforeStart();
    env.ui.StopAt(3000);
    env.Run();
    ASSERT_EQ(cam.DateTimes().size(), 3u);
    // Ticks at 1000, 2000 and 3000 ms give three sends; the seconds byte of the third must be two
    // past the first's.
    EXPECT_EQ(cam.DateTimes()[2][6], 9);  // 09:05:09
    EXPECT_EQ(env.Status(), L"Send Data: 2010/08/20 09:05:09, Succeed");
}

TEST_F(ProgramTest, UnpluggingAConnectedCameraEndsTheProgram)
{
    SimCamera& cam = PlugBeforeStart();
    env.ui.At(2500, [&] { env.machine.Unplug(cam); });
    env.ui.StopAt(10000);
    EXPECT_EQ(env.Run(), 0);
    // Now() stays at 2500 rather than reaching the 10000 stop, so the unplug itself ended the run.
    EXPECT_EQ(env.ui.Now(), 2500u);
    EXPECT_EQ(cam.DateTimes().size(), 2u);
    EXPECT_FALSE(env.machine.MutexOwnedHere(tavreltest::kMutexName));
}

TEST_F(ProgramTest, UnpluggingACameraThatNeverConnectedDoesNotEndTheProgram)
{
    SimCamera& cam = PlugBeforeStart();
    // A wrong challenge answer keeps the camera from ever being accepted, so its unplug must not
    // end the run.
    cam.SetWrongChallengeAnswer(true);
    env.ui.At(2500, [&] { env.machine.Unplug(cam); });
    env.ui.StopAt(5000);
    env.Run();
    EXPECT_EQ(env.ui.Now(), 5000u);
    EXPECT_TRUE(cam.DateTimes().empty());
    EXPECT_EQ(env.Status(), L"Not connected");
}

TEST_F(ProgramTest, AnotherStickComingAndGoingReopensTheCameraAndKeepsTheConnection)
{
    SimCamera& cam = PlugBeforeStart();
    sim::SimStick* pStick = nullptr;
    size_t nEnumBefore = 0, nEnumAfter = 0;
    env.ui.At(2500, [&] {
        nEnumBefore = env.Calls("SetupDiGetClassDevsW");
        // A non-camera unit arriving makes the program enumerate again; the count taken at 2600
        // must have grown.
        pStick = &env.machine.PlugStick();
    });
    env.ui.At(2600, [&] { nEnumAfter = env.Calls("SetupDiGetClassDevsW"); });
    env.ui.At(3500, [&] { env.machine.Unplug(*pStick); });
    env.ui.StopAt(5000);
    env.Run();
    EXPECT_GT(nEnumAfter, nEnumBefore);  // the arrival re-opened the camera
    EXPECT_EQ(env.ui.Now(), 5000u);
    // Five sends for ticks 1000 to 5000: the stick's arrival and removal cost no tick.
    EXPECT_EQ(cam.DateTimes().size(), 5u);
    // Every status shown during the run is empty or a success, so no tick reported a failure.
    for (const std::wstring& s : env.ui.TextsOf(IDC_STATIC_STATUS))
        EXPECT_TRUE(s.empty() || s.find(L"Succeed") != std::wstring::npos) << std::string(s.begin(), s.end());
}

TEST_F(ProgramTest, OfTwoCamerasTheFirstListedIsUsed)
{
    SimCamera& first = PlugBeforeStart(CameraId("DV20100302000001"));
    SimCamera& second = PlugBeforeStart(CameraId("DV20100302000002"));
    env.ui.StopAt(2000);
    env.Run();
    EXPECT_EQ(first.DateTimes().size(), 2u);
    EXPECT_TRUE(second.DateTimes().empty());
}

TEST_F(ProgramTest, WhenTheFirstCameraFailsToOpenTheSecondIsUsed)
{
    SimCamera& first = PlugBeforeStart(CameraId("DV20100302000001"));
    SimCamera& second = PlugBeforeStart(CameraId("DV20100302000002"));
    // Accepted by the refresh (INQUIRY and challenge), gone when it is opened.
    first.VanishAfterCommands(2);
    env.ui.StopAt(2000);
    env.Run();
    EXPECT_TRUE(first.DateTimes().empty());
    EXPECT_EQ(second.DateTimes().size(), 2u);
    EXPECT_EQ(env.ui.Now(), 2000u);
    // It was listed (opened for its authorization), then failed the open.
    std::vector<bool> opens;
    // Only opens of the first camera's interface path are kept: the listing open succeeded, the
    // later open failed.
    for (const auto& call : env.machine.CallsTo("CreateFileW"))
        if (call.text == first.InterfacePath(false)) opens.push_back(reinterpret_cast<HANDLE>(call.result) != INVALID_HANDLE_VALUE);
    ASSERT_GE(opens.size(), 2u);
    EXPECT_TRUE(opens[0]);
    EXPECT_FALSE(opens[1]);
}

TEST_F(ProgramTest, ACameraThatStopsAnsweringReadsNotConnectedOnTheNextTick)
{
    SimCamera& cam = PlugBeforeStart();
    // The sends at 1000 and 2000 succeed; the 3000 tick fails, yet the clock label still shows
    // that tick's time.
    env.ui.At(2500, [&] { cam.StopAnswering(ERROR_SEM_TIMEOUT, false); });
    env.ui.StopAt(3000);
    env.Run();
    EXPECT_EQ(cam.DateTimes().size(), 2u);
    EXPECT_EQ(env.Status(), L"Not connected");
    EXPECT_EQ(env.Clock(), L"2010/08/20 09:05:09");
}

TEST_F(ProgramTest, AHiddenProgramStillSendsEveryTick)
{
    // Show=0 keeps the window hidden; sending goes on, but the labels keep their initial empty
    // text.
    env.WriteIni("[AppConfig]\nShow=0\n");
    SimCamera& cam = PlugBeforeStart();
    env.ui.StopAt(3000);
    env.Run();
    EXPECT_FALSE(env.ui.EverShown());
    ASSERT_EQ(cam.DateTimes().size(), 3u);
    EXPECT_EQ(cam.DateTimes()[0], k20100820_090507);
    EXPECT_EQ(env.Status(), L"");  // neither label is refreshed while hidden
}

TEST_F(ProgramTest, CameraMatchingOtherSettingsIsNotUsed)
{
    // These settings do not match the simulated camera's identity, so it is never used.
    env.WriteIni("[AppConfig]\nVID=ACME\nPID=Video Camera\n");
    SimCamera& cam = PlugBeforeStart();
    env.ui.StopAt(2000);
    env.Run();
    EXPECT_TRUE(cam.DateTimes().empty());
    EXPECT_EQ(env.Status(), L"Not connected");
}

}  // namespace
