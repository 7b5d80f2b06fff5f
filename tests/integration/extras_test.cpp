// The settings beyond the four basic ones on the simulated machine, with
// virtual time: AlignToSecond, TimeZone, AllCameras, the host clock's
// warning, and the --once and --list runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "fwservice.h"
#include "fwstartup.h"
#include "tavrelmodes.h"
#include "tavrelservice.h"
#include "tavrelsettings.h"
#include "textconv.h"
#include "tavreltestenv.h"

namespace {

using sim::SimCamera;
using tavreltest::TavrelEnv;

// Keeps every field of the default camera identity, so vendor and product still match what the
// program looks for, and changes only the serial, which lets several cameras on one machine be
// told apart.
sim::MassStorageUnit::Identity CameraId(const char* pszSerial)
{
    sim::MassStorageUnit::Identity id = SimCamera::DefaultIdentity();
    id.serial = pszSerial;
    return id;
}

// Every test starts the machine's clock at 09:05:06; with the first tick at 1000 ms of virtual
// time, the first block carries 09:05:07, the time most expected statuses below begin with.
class ExtrasTest : public ::testing::Test {
protected:
    ExtrasTest() { env.machine.SetLocalTime(TavrelEnv::Time(2010, 8, 20, 9, 5, 6)); }

    // AlignToSecond on, the machine's clock 300 ms into a second, a camera in.
    SimCamera& PlugAlignedAt300()
    {
        // Starting 300 ms into the second puts the next turn 700 ms away, which is where the 700,
        // 1700, ... timings in the aligned tests come from.
        SYSTEMTIME start = TavrelEnv::Time(2010, 8, 20, 9, 5, 6);
        start.wMilliseconds = 300;
        env.machine.SetLocalTime(start);
        env.WriteIni("[AppConfig]\nAlignToSecond=1\n");
        return PlugBeforeStart();
    }

    // Plugging queues broadcasts; dropping them before the run means the camera is simply present
    // when the program starts, not an arrival it is told about.
    SimCamera& PlugBeforeStart(const sim::MassStorageUnit::Identity& id = SimCamera::DefaultIdentity())
    {
        SimCamera& cam = env.machine.PlugCamera(id);
        env.DropPendingBroadcasts();
        return cam;
    }

    // One letter per call from the nFrom-th on: A a request that is no date
    // block, S a sleep, D a date block.
    std::string CallLetters(size_t nFrom = 0) const
    {
        // A DeviceIoControl whose input holds this byte sequence anywhere counts as D; any other
        // DeviceIoControl counts as A.
        static const uint8_t date[] = {0xF0, 0xFF, 0x01, 0x07, 0xDA};
        const std::vector<sim::CallRecord> records = env.machine.Calls();
        std::string calls;
        // Starting at nFrom lets a test read only the calls of one step, by taking Calls().size()
        // just before that step.
        for (size_t i = nFrom; i < records.size(); ++i) {
            const sim::CallRecord& r = records[i];
            // Sleep gives S; every function other than Sleep and DeviceIoControl is skipped, so
            // lookups and opens leave no letter.
            if (r.function == "Sleep") calls += 'S';
            if (r.function != "DeviceIoControl") continue;
            const bool bDate = std::search(r.input.begin(), r.input.end(), std::begin(date), std::end(date)) != r.input.end();
            calls += bDate ? 'D' : 'A';
        }
        return calls;
    }

    // Virtual times (ms since the window was made) at which the status line changed.
    std::vector<uint64_t> StatusChangeTimes() const
    {
        std::vector<uint64_t> times;
        // Only non-empty text events on the status line count, so the empty text set when the
        // window is made is skipped and each entry is a result appearing or changing.
        for (const auto& e : env.ui.History())
            if (e.kind == fw::ScriptedUi::Event::Text && e.nID == IDC_STATIC_STATUS && !e.text.empty())
                times.push_back(e.ms);
        return times;
    }

    TavrelEnv env;
};

// --- AlignToSecond ------------------------------------------------------------------

struct AlignCase {
    const char* name;
    const char* ini;
    WORD wStartMs;
    // Times are virtual ms since the window was made; seconds holds, in order, the seconds byte of
    // each block the camera took.
    std::vector<uint64_t> sendTimes;  // when the status line changed
    std::vector<uint8_t> seconds;     // the seconds the camera took
};

class AlignToSecondTest : public ExtrasTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(AlignToSecondTest, SendsFallAtTheTurnOfTheSecondOnlyWhenAsked)
{
    const AlignCase& c = GetParam();
    SYSTEMTIME start = TavrelEnv::Time(2010, 8, 20, 9, 5, 6);
    start.wMilliseconds = c.wStartMs;
    env.machine.SetLocalTime(start);
    env.WriteIni(c.ini);
    SimCamera& cam = PlugBeforeStart();
    // Three seconds of virtual time leave room for three ticks of a one-second period.
    env.ui.StopAt(3000);
    env.Run();
    EXPECT_EQ(StatusChangeTimes(), c.sendTimes);
    std::vector<uint8_t> seconds;
    // Byte 6 of each block the camera took is read as its seconds.
    for (const auto& dt : cam.DateTimes()) seconds.push_back(dt[6]);
    EXPECT_EQ(seconds, c.seconds);
}

// Worked timings from 09:05:06.300: unaligned ticks fall at 1000, 2000 and 3000 ms, at .300 in
// seconds 7, 8 and 9, while aligned ones fall at the turns, 700, 1700 and 2700. Starting at .800,
// the turn 200 ms away is passed over and the first send waits to 1200 ms, second 8. A 500 ms
// period aligned at 700 sends at 07.0, 07.5, 08.0, 08.5 and 09.0, so the seconds run 7, 7, 8, 8,
// 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignToSecondTest,
    ::testing::Values(
        // Without the key, or with 0, the ticks run from the start as before.
        AlignCase{"MissingKey", "[AppConfig]\n", 300, {1000, 2000, 3000}, {7, 8, 9}},
        AlignCase{"Off", "[AppConfig]\nAlignToSecond=0\n", 300, {1000, 2000, 3000}, {7, 8, 9}},
        // On: authorized ahead, sent at each turn of the second, carrying the second just begun.
        AlignCase{"On", "[AppConfig]\nAlignToSecond=1\n", 300, {700, 1700, 2700}, {7, 8, 9}},
        AlignCase{"OnLateInTheSecond", "[AppConfig]\nAlignToSecond=1\n", 800, {1200, 2200}, {8, 9}},
        AlignCase{"TwoSecondCycle", "[AppConfig]\nAlignToSecond=1\nSendDateTimeCycle=2000\n", 300, {1700}, {8}},
        // A period of no whole seconds aligns its first tick only, 2 ms after the turn
        // (the status line changes with the second).
        AlignCase{"HalfSecondCycle", "[AppConfig]\nAlignToSecond=1\nSendDateTimeCycle=500\n", 300, {702, 1702, 2702}, {7, 7, 8, 8, 9}}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.name); });

// Finding, opening and authorizing the camera is done ahead of the turn;
// the first block leaves at the turn as every later one does.
TEST_F(ExtrasTest, AlignedFirstSendConnectsAheadAndSendsAtTheTurn)
{
    // At 650 ms, 50 ms before the turn at 700, the camera must already be open with its
    // identification and challenge done, and still no block sent.
    SimCamera& cam = PlugAlignedAt300();
    size_t nOpenedAhead = 0;
    uint32_t nCommandsAhead = 0;
    env.ui.At(650, [&] {
        nOpenedAhead = env.machine.OpenHandleCount(cam);
        nCommandsAhead = cam.CommandsRun();
        EXPECT_TRUE(cam.DateTimes().empty()) << "nothing is sent ahead of the turn";
    });
    env.ui.StopAt(2000);
    env.Run();
    EXPECT_EQ(nOpenedAhead, 1u);
    EXPECT_GE(nCommandsAhead, 2u) << "INQUIRY and the challenge before the turn";
    EXPECT_EQ(StatusChangeTimes(), (std::vector<uint64_t>{700, 1700}));
    std::vector<uint8_t> seconds;
    for (const auto& dt : cam.DateTimes()) seconds.push_back(dt[6]);
    EXPECT_EQ(seconds, (std::vector<uint8_t>{7, 8}));
}

// The early connection waits for the window: a slow camera (each command
// takes 200 ms) does not keep the window from showing, and the status line
// still follows the ticks.
TEST_F(ExtrasTest, AlignedEarlyConnectionComesAfterTheWindowIsUp)
{
    SimCamera& cam = PlugAlignedAt300();
    // With each command taking 200 ms, an early connection made before the window showed would
    // hold the window back.
    cam.SetCommandDelayMs(200);
    bool bShown = false;
    // Starts at 1, not 0, so the expectation of 0 below fails if the callback at time 0 never
    // runs.
    size_t nCommandsWhenShown = 1;
    // Time 0 is when the window was made, so this reads the state as the window comes up.
    env.ui.At(0, [&] {
        bShown = env.ui.Visible();
        nCommandsWhenShown = env.Calls("DeviceIoControl");
    });
    env.ui.StopAt(3000);
    env.Run();
    EXPECT_TRUE(bShown);
    EXPECT_EQ(nCommandsWhenShown, 0u) << "no device command before the window is up";
    EXPECT_FALSE(cam.DateTimes().empty()) << "the camera is still set";
    EXPECT_FALSE(StatusChangeTimes().empty()) << "the ticks go on";
}

TEST_F(ExtrasTest, AlignedTicksWithoutACameraLookOnceASecond)
{
    // With no camera and the clock at 09:05:06.000, the first turn is 1000 ms away.
    env.WriteIni("[AppConfig]\nAlignToSecond=1\n");
    size_t nAfterAhead = 0, nAfterTick = 0, nAfterNextTick = 0;
    // The counts bracket the attempt ahead of the first turn (before 900), the tick at 1000 and
    // the tick at 2000: equal counts at 900 and 1100 show the tick at 1000 made no lookup of its
    // own, and the doubling at 2100 shows the tick at 2000 repeated the attempt once.
    env.ui.At(900, [&] { nAfterAhead = env.Calls("SetupDiGetClassDevsW"); });
    env.ui.At(1100, [&] { nAfterTick = env.Calls("SetupDiGetClassDevsW"); });
    env.ui.At(2100, [&] { nAfterNextTick = env.Calls("SetupDiGetClassDevsW"); });
    env.ui.StopAt(2200);
    env.Run();
    EXPECT_EQ(env.Status(), L"Not connected");
    EXPECT_GT(nAfterAhead, 0u) << "looked ahead of the first turn";
    EXPECT_EQ(nAfterTick, nAfterAhead) << "the attempt ahead stands for the first tick's own";
    EXPECT_EQ(nAfterNextTick, 2 * nAfterAhead) << "every later tick looks once";
}

// --- The window beside the Windows service ----------------------------------------------

struct ServiceNoticeCase {
    const char* name;
    bool bServiceRuns;
    bool bOpenDenied;  // the camera refuses this window access
    // Whether the run must show the notice that the service keeps the camera set.
    bool bTold;
};

class ServiceNoticeTest : public ExtrasTest, public ::testing::WithParamInterface<ServiceNoticeCase> {
protected:
    // Clears the probe the test installed, since its lambda holds references to the test's locals,
    // which no longer exist once the test ends.
    ~ServiceNoticeTest() override { fw::SetServiceRunningProbe(nullptr); }
};

TEST_P(ServiceNoticeTest, AWindowWithoutRightsIsToldThatTheServiceSetsTheCamera)
{
    const ServiceNoticeCase& c = GetParam();
    int nAsked = 0;
    // Counts each query and reports the service running only when the row says so and the name
    // asked for is the expected one.
    fw::SetServiceRunningProbe([&c, &nAsked](const wchar_t* pszName) {
        ++nAsked;
        return c.bServiceRuns && std::wstring(pszName) == L"DORV";
    });
    SimCamera& cam = PlugBeforeStart();
    // 1000 failures outlast every open the three-second run attempts, so the camera stays closed
    // throughout.
    if (c.bOpenDenied) cam.FailNextOpens(1000);
    env.ui.StopAt(3000);
    env.Run();
    const std::wstring kTold = L"the DORV service is running and keeps the camera set";
    std::vector<std::wstring> notices = env.ui.Notices();
    const auto nTold = std::count_if(notices.begin(), notices.end(),
                                     [&](const std::wstring& n) { return n.find(kTold) != std::wstring::npos; });
    // Once a run, however many ticks find the camera closed.
    EXPECT_EQ(nTold, c.bTold ? 1 : 0);
    // Asked once, not on every tick that finds the camera closed.
    EXPECT_EQ(nAsked, c.bOpenDenied ? 1 : 0);
    // An open camera gets three ticks by 3000 ms, so the last status carries 09:05:09.
    EXPECT_EQ(env.Status(), c.bOpenDenied ? L"Not connected" : L"Send Data: 2010/08/20 09:05:09, Succeed");
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceNoticeTest,
                         ::testing::Values(ServiceNoticeCase{"DeniedBesideTheService", true, true, true},
                                           ServiceNoticeCase{"DeniedWithoutTheService", false, true, false},
                                           ServiceNoticeCase{"OpenBesideTheService", true, false, false}),
                         [](const ::testing::TestParamInfo<ServiceNoticeCase>& info) { return std::string(info.param.name); });

// --- TimeZone -----------------------------------------------------------------------

struct ZoneCase {
    const char* name;
    const char* value;
    const wchar_t* status;  // after the first tick, at 09:05:07 local (the simulated zone is UTC)
    // The value cannot be read, so local time is sent and one notice names the key.
    bool bRefused;
};

class TimeZoneTest : public ExtrasTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(TimeZoneTest, TheBlockCarriesTheChosenZoneAndTheClockLineStaysLocal)
{
    const ZoneCase& c = GetParam();
    // The value is written raw, so the empty row writes "TimeZone=" with nothing after it.
    env.WriteIni(std::string("[AppConfig]\nTimeZone=") + c.value + "\n");
    PlugBeforeStart();
    env.ui.StopAt(1000);
    env.Run();
    EXPECT_EQ(env.Status(), c.status);
    // The clock line shows local time whatever zone the block carries.
    EXPECT_EQ(env.Clock(), L"2010/08/20 09:05:07");
    std::vector<std::wstring> notices = env.ui.Notices();
    if (c.bRefused) {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(L"TimeZone="), std::wstring::npos) << notices[0];
        EXPECT_NE(notices[0].find(L"local time is sent"), std::wstring::npos) << notices[0];
    } else {
        EXPECT_TRUE(notices.empty());
    }
}

// Local time is 09:05:07 in a simulated zone of UTC: "+02:00" gives 11:05:07, "-05:30" gives
// 03:35:07, and "-10:00" crosses to 23:05:07 of the day before. A quoted value is accepted; a bare
// hour ("+2"), a zone name, an offset past +14:00 and minutes of 60 are refused, and the block
// then carries local time unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forms, TimeZoneTest,
    ::testing::Values(ZoneCase{"Empty", "", L"Send Data: 2010/08/20 09:05:07, Succeed", false},
                      ZoneCase{"Local", "Local", L"Send Data: 2010/08/20 09:05:07, Succeed", false},
                      ZoneCase{"Utc", "utc", L"Send Data: 2010/08/20 09:05:07, Succeed", false},
                      ZoneCase{"East", "+02:00", L"Send Data: 2010/08/20 11:05:07, Succeed", false},
                      ZoneCase{"WestHalfHour", "-05:30", L"Send Data: 2010/08/20 03:35:07, Succeed", false},
                      ZoneCase{"FarEast", "+14:00", L"Send Data: 2010/08/20 23:05:07, Succeed", false},
                      ZoneCase{"DayBefore", "-10:00", L"Send Data: 2010/08/19 23:05:07, Succeed", false},
                      ZoneCase{"Quoted", "\"+01:00\"", L"Send Data: 2010/08/20 10:05:07, Succeed", false},
                      ZoneCase{"ShortForm", "+2", L"Send Data: 2010/08/20 09:05:07, Succeed", true},
                      ZoneCase{"ZoneName", "Europe/Paris", L"Send Data: 2010/08/20 09:05:07, Succeed", true},
                      ZoneCase{"BeyondTheZones", "+14:30", L"Send Data: 2010/08/20 09:05:07, Succeed", true},
                      ZoneCase{"BadMinutes", "+02:60", L"Send Data: 2010/08/20 09:05:07, Succeed", true}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// Uses a machine of its own, installed only for this test, rather than a fixture's.
TEST(TimeZoneSettingTest, ShiftsAcrossTheEndOfTheYear)
{
    sim::SimMachine machine;
    sim::ScopedMachine scoped(machine);
    machine.SetLocalTime(TavrelEnv::Time(2010, 12, 31, 22, 30, 0));
    CTimeZoneSetting zone;
    // 22:30 on the last day of the year plus 1:30 reaches 00:00 of the next day, which is also the
    // next year; day of week 6 is a Saturday in SYSTEMTIME's count from Sunday as 0.
    ASSERT_TRUE(zone.Parse(L"+01:30"));
    SYSTEMTIME st{};
    zone.GetSendTime(&st);
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wDayOfWeek}),
              std::vector<int>({2011, 1, 1, 0, 0, 6}));  // a Saturday
    // Parsing again replaces the earlier offset: UTC gives back the local time unchanged, on a
    // Friday (5).
    ASSERT_TRUE(zone.Parse(L"UTC"));
    zone.GetSendTime(&st);
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wDayOfWeek}),
              std::vector<int>({2010, 12, 31, 22, 30, 5}));
}

// --- AllCameras ---------------------------------------------------------------------

TEST_F(ExtrasTest, WithoutAllCamerasOnlyTheFirstCameraIsSet)
{
    // Without AllCameras only one camera is set, and which one is not fixed, so the test checks
    // only that both blocks sent by 2000 ms went to a single camera.
    SimCamera& a = PlugBeforeStart(CameraId("A0000001"));
    SimCamera& b = PlugBeforeStart(CameraId("B0000002"));
    env.ui.StopAt(2000);
    env.Run();
    EXPECT_EQ(a.DateTimes().size() + b.DateTimes().size(), 2u);
    EXPECT_TRUE(a.DateTimes().empty() || b.DateTimes().empty());
    EXPECT_EQ(env.Status(), L"Send Data: 2010/08/20 09:05:08, Succeed");
}

TEST_F(ExtrasTest, AllCamerasSetsEveryCameraAndCountsThem)
{
    env.WriteIni("[AppConfig]\nAllCameras=1\n");
    SimCamera& a = PlugBeforeStart(CameraId("A0000001"));
    SimCamera& b = PlugBeforeStart(CameraId("B0000002"));
    // A stick beside the cameras is neither set nor counted, so the count stays at 2.
    env.machine.PlugStick();
    env.DropPendingBroadcasts();
    env.ui.StopAt(2000);
    env.Run();
    // Two ticks, at 1000 and 2000 ms, each set both cameras.
    EXPECT_EQ(a.DateTimes().size(), 2u);
    EXPECT_EQ(b.DateTimes().size(), 2u);
    EXPECT_EQ(env.Status(), L"Send Data: 2010/08/20 09:05:08, Succeed (2 cameras)");
}

// Aligned, each tick asks every camera its identification and challenge
// before the turn, waits for it, and only then the date blocks leave, all
// together.
TEST_F(ExtrasTest, AlignedAllCamerasAreAuthorizedAheadAndTheirBlocksLeaveTogether)
{
    // Same start as PlugAlignedAt300, with AllCameras written into the same file.
    SYSTEMTIME start = TavrelEnv::Time(2010, 8, 20, 9, 5, 6);
    start.wMilliseconds = 300;
    env.machine.SetLocalTime(start);
    env.WriteIni("[AppConfig]\nAllCameras=1\nAlignToSecond=1\n");
    std::vector<SimCamera*> cams;
    for (const char* serial : {"A0000001", "B0000002", "C0000003"}) cams.push_back(&PlugBeforeStart(CameraId(serial)));
    env.ui.StopAt(2000);
    env.Run();

    // [AS]* takes the lookups and any sleeps before the first tick; the six requests are two per
    // camera, and S+ lets the wait to the turn be split into several sleeps.
    const std::string calls = CallLetters();
    // Two ticks: six requests ahead, the wait, three blocks.
    EXPECT_TRUE(std::regex_match(calls, std::regex("[AS]*A{6}S+DDDA{6}S+DDD"))) << calls;
    for (SimCamera* cam : cams) {
        std::vector<uint8_t> seconds;
        for (const auto& dt : cam->DateTimes()) seconds.push_back(dt[6]);
        EXPECT_EQ(seconds, (std::vector<uint8_t>{7, 8}));
    }
    // The status changes at the turns, 700 and 1700 ms, not when the requests ahead are made.
    EXPECT_EQ(StatusChangeTimes(), (std::vector<uint64_t>{700, 1700}));
    EXPECT_EQ(env.Status(), L"Send Data: 2010/08/20 09:05:08, Succeed (3 cameras)");
}

TEST_F(ExtrasTest, AlignedServiceWakesAheadOfTheTurnAndSendsOnlyTheBlockAtIt)
{
    SimCamera& cam = PlugAlignedAt300();
    // Points the profile at the test's ini so the service work reads AlignToSecond from it; the
    // app takes its handles and applies the override before the work is built on it.
    fw::SetProfileOverride((env.dir / "DORV.ini").wstring());
    CWinApp* pApp = AfxGetApp();
    pApp->SetCurrentHandles();
    pApp->ApplyProfileOverride();
    CTavrelServiceWork work(pApp);
    ASSERT_TRUE(work.Reconnect());

    // The first lead is 50 ms: the wake falls at 06.950, before the turn at 07.000.
    EXPECT_EQ(work.MsToNextTick(), 650u);
    env.machine.AdvanceMs(650);
    // Counting calls from here keeps those of Reconnect out of the letters, so only this tick's
    // calls are matched.
    const size_t nBefore = env.machine.Calls().size();
    EXPECT_TRUE(work.Tick());
    const std::string calls = CallLetters(nBefore);
    // INQUIRY and challenge ahead, the wait to the turn, then the block alone.
    EXPECT_TRUE(std::regex_match(calls, std::regex("AAS+D"))) << calls;
    ASSERT_EQ(cam.DateTimes().size(), 1u);
    // The block carries second 7, the second that begins at the turn.
    EXPECT_EQ(cam.DateTimes()[0][6], 7);
    // The service work is ended before the profile override is cleared.
    work.End();
    fw::SetProfileOverride(L"");
}

TEST_F(ExtrasTest, AllCamerasFollowsPlugAndUnplugAndEndsWithTheLastCamera)
{
    env.WriteIni("[AppConfig]\nAllCameras=1\n");
    SimCamera& a = PlugBeforeStart(CameraId("A0000001"));
    SimCamera* pB = nullptr;
    std::wstring afterPlug, afterFirstUnplug;
    // Timeline: a gets the ticks at 1000 and 2000; b, plugged at 1500, joins at 2000; a, unplugged
    // at 2600, misses 3000, so b alone gets 3000 and 4000 and the status drops the count;
    // unplugging b at 4600 leaves no camera, which ends the run.
    env.ui.At(1500, [&] { pB = &env.machine.PlugCamera(CameraId("B0000002")); });
    env.ui.At(2500, [&] { afterPlug = env.Status(); });
    env.ui.At(2600, [&] { env.machine.Unplug(a); });
    env.ui.At(3500, [&] { afterFirstUnplug = env.Status(); });
    env.ui.At(4600, [&] { env.machine.Unplug(*pB); });
    env.ui.StopAt(10000);
    env.Run();

    EXPECT_EQ(afterPlug, L"Send Data: 2010/08/20 09:05:08, Succeed (2 cameras)");
    EXPECT_EQ(afterFirstUnplug, L"Send Data: 2010/08/20 09:05:09, Succeed");
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(a.DateTimes().size(), 2u);    // 07, 08
    EXPECT_EQ(pB->DateTimes().size(), 3u);  // 08, 09, 10
    EXPECT_LT(env.ui.Now(), 5000u);         // the last unplug ended the program
}

TEST_F(ExtrasTest, AllCamerasReportsFailedWhenOneCameraRefusesTheBlock)
{
    env.WriteIni("[AppConfig]\nAllCameras=1\n");
    PlugBeforeStart(CameraId("A0000001"));
    SimCamera& b = PlugBeforeStart(CameraId("B0000002"));
    // After the first tick, b stops accepting anything.
    env.ui.At(1500, [&] { b.FailNextRequests(1000); });
    env.ui.StopAt(2000);
    env.Run();
    // The status holds the empty text set at window creation, then the first tick's success, then
    // the second tick's failure: one refusing camera makes the whole tick Failed while both
    // cameras are still counted.
    EXPECT_EQ(env.ui.TextsOf(IDC_STATIC_STATUS),
              (std::vector<std::wstring>{L"", L"Send Data: 2010/08/20 09:05:07, Succeed (2 cameras)",
                                         L"Send Data: 2010/08/20 09:05:08, Failed (2 cameras)"}));
}

// --- The record of a run nobody watches ------------------------------------------------

class RecordTest : public ExtrasTest {
protected:
    // Runs the program and returns the lines it wrote on standard output.
    std::vector<std::string> RunRecorded()
    {
        ::testing::internal::CaptureStdout();
        env.Run();
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::vector<std::string> lines;
        // Splits on '\n'; any text after the last newline is not returned.
        for (size_t b = 0, e; (e = out.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(out.substr(b, e - b));
        return lines;
    }
    // The serial appears both in the text and in the interface path, so callers pass it in the
    // case the path carries.
    static std::string Camera(const char* pszSerial)
    {
        return std::string("the camera vendor \"DORV\", product \"Video Camera\", serial \"") + pszSerial +
               "\" at \\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#" + pszSerial +
               "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    }
};

TEST_F(RecordTest, AHiddenRunRecordsEachChangeAndNothingOnASteadyTick)
{
    env.WriteIni("[AppConfig]\nShow=0\n");
    // The report's errors are in microseconds and appear in the record in ms: 1500 as 1.500 ms,
    // 16000 as 16.000 ms.
    sys::ClockReport clock;
    clock.state = sys::ClockSync::Synchronized;
    clock.estErrorUs = 1500;
    clock.maxErrorUs = 16000;
    env.machine.SetClockReport(clock);
    SimCamera& cam = PlugBeforeStart(CameraId("a0000001"));
    // Timeline: the ticks at 1000 and 2000 succeed, the second adding no line; no answers from
    // 2500 fail 3000 and 4000 with a single line; answers again from 4500 bring back 5000
    // (09:05:11); the unplug at 7500 records the unplug and the end.
    env.ui.At(2500, [&] { cam.StopAnswering(ERROR_SEM_TIMEOUT, false); });
    env.ui.At(4500, [&] { cam.ResumeAnswering(); });
    env.ui.At(7500, [&] { env.machine.Unplug(cam); });
    env.ui.StopAt(20000);
    EXPECT_EQ(RunRecorded(),
              (std::vector<std::string>{
                  "connected to " + Camera("a0000001"),
                  "the camera's clock is set: Send Data: 2010/08/20 09:05:07, Succeed; source: the computer's clock, "
                  "synchronized (estimated error 1.500 ms, maximum error 16.000 ms)",
                  "Not connected: the camera is open no longer",
                  "the camera accepts the date and time again: Send Data: 2010/08/20 09:05:11, Succeed",
                  "unplugged: " + Camera("a0000001"),
                  "ends",
              }));
    // Blocks taken at 1000, 2000, 5000, 6000 and 7000 ms make five.
    EXPECT_EQ(cam.DateTimes().size(), 5u) << "every tick still sends";
}

TEST_F(RecordTest, EveryCameraIsToldAndAFailedBlockToo)
{
    env.WriteIni("[AppConfig]\nShow=0\nAllCameras=1\n");
    env.machine.SetClockSync(sys::ClockSync::Unsynchronized);
    SimCamera& a = PlugBeforeStart(CameraId("a0000001"));
    SimCamera& b = PlugBeforeStart(CameraId("b0000002"));
    // b refuses from 1500, so the tick at 2000 fails and is recorded and the one at 3000 adds no
    // line; b's unplug at 3500 is recorded as "gone" because a remains, a alone succeeds at 4000
    // without a count, and a's unplug at 5500, the last, is recorded as "unplugged" then "ends".
    env.ui.At(1500, [&] { b.FailNextRequests(1000); });
    env.ui.At(3500, [&] { env.machine.Unplug(b); });
    env.ui.At(5500, [&] { env.machine.Unplug(a); });
    env.ui.StopAt(20000);
    std::vector<std::string> lines = RunRecorded();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "connected to " + Camera("a0000001"),
                         "connected to " + Camera("b0000002"),
                         "the camera's clock is set: Send Data: 2010/08/20 09:05:07, Succeed (2 cameras); source: the "
                         "computer's clock, not synchronized",
                         "the camera refused the date and time: Send Data: 2010/08/20 09:05:08, Failed (2 cameras)",
                         "gone: " + Camera("b0000002"),
                         "the camera accepts the date and time again: Send Data: 2010/08/20 09:05:10, Succeed",
                         "unplugged: " + Camera("a0000001"),
                         "ends",
                     }));
}

// Two cameras with one serial number and one with none: each is set on
// every tick, and the record names the two the system named by their place
// by their paths and says why they look alike.
TEST_F(RecordTest, CamerasSharingOrLackingASerialNumberAreEachSetAndToldApart)
{
    env.WriteIni("[AppConfig]\nShow=0\nAllCameras=1\n");
    env.machine.SetClockSync(sys::ClockSync::Unsynchronized);
    SimCamera& a = PlugBeforeStart(CameraId("a0000001"));
    SimCamera& b = PlugBeforeStart(CameraId("a0000001"));
    // This camera has no serial at all.
    SimCamera& c = PlugBeforeStart(CameraId(""));
    env.ui.StopAt(3500);
    std::vector<std::string> lines = RunRecorded();
    // Names a camera by its interface path, as the record does for cameras whose serial is shared
    // or missing.
    const auto placed = [](const SimCamera& cam) {
        return "the camera vendor \"DORV\", product \"Video Camera\", serial number shared or missing at " +
               textconv::ToUtf8(cam.InterfacePath(false));
    };
    ASSERT_GE(lines.size(), 4u);
    // a, the first with its serial, keeps the serial name; b, sharing it, and c, lacking one, are
    // named by path; only the first four lines are fixed.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{
                  "connected to " + Camera("a0000001"),
                  "connected to " + placed(b),
                  "connected to " + placed(c),
                  "the camera's clock is set: Send Data: 2010/08/20 09:05:07, Succeed (3 cameras); source: the "
                  "computer's clock, not synchronized",
              }));
    EXPECT_NE(b.InterfacePath(false), c.InterfacePath(false));
    // Ticks at 1000, 2000 and 3000 ms, before the stop at 3500, give each camera three blocks.
    for (const SimCamera* cam : {&a, &b, &c}) EXPECT_EQ(cam->DateTimes().size(), 3u);
}

TEST_F(RecordTest, AnAlignedRunTellsOfTheCameraItConnectsAheadOfTheFirstTick)
{
    env.WriteIni("[AppConfig]\nShow=0\nAlignToSecond=1\n");
    env.machine.SetClockSync(sys::ClockSync::Unsynchronized);
    PlugBeforeStart(CameraId("a0000001"));
    env.ui.StopAt(3000);
    std::vector<std::string> lines = RunRecorded();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "connected to " + Camera("a0000001"));
    // rfind at position 0 checks only that the line starts with this text, whatever status follows
    // it.
    EXPECT_EQ(lines[1].rfind("the camera's clock is set: ", 0), 0u) << lines[1];
}

// The record names the cameras from what the connection found: a run that
// keeps a record lists the units no more often than one that keeps none.
TEST(RecordListingTest, TheRecordAddsNoListingOfTheUnits)
{
    // Each call builds its own environment, so shown and hidden runs count lookups from zero; it
    // returns the SetupDiGetClassDevsW count.
    auto run = [](const char* pszIni, std::string& out) {
        TavrelEnv env;
        env.machine.PlugCamera(CameraId("a0000001"));
        env.machine.PlugCamera(CameraId("b0000002"));
        env.DropPendingBroadcasts();
        env.WriteIni(pszIni);
        env.ui.StopAt(2500);
        ::testing::internal::CaptureStdout();
        env.Run();
        out = ::testing::internal::GetCapturedStdout();
        return env.Calls("SetupDiGetClassDevsW");
    };
    for (const char* pszCameras : {"AllCameras=0\n", "AllCameras=1\n"}) {
        std::string shownOut, hiddenOut;
        const size_t nShown = run((std::string("[AppConfig]\nShow=1\n") + pszCameras).c_str(), shownOut);
        const size_t nHidden = run((std::string("[AppConfig]\nShow=0\n") + pszCameras).c_str(), hiddenOut);
        // A hidden run writes its record and a shown one writes nothing, yet both make the same
        // number of lookups, with one camera set and with all.
        EXPECT_NE(hiddenOut.find("connected to the camera vendor \"DORV\""), std::string::npos) << hiddenOut;
        EXPECT_EQ(shownOut, "");
        EXPECT_EQ(nHidden, nShown) << pszCameras;
    }
}

TEST_F(RecordTest, AWatchedOrShownRunKeepsNoRecord)
{
    // With no ini written, the window is shown and nothing reaches standard output.
    PlugBeforeStart();
    env.ui.StopAt(3000);
    EXPECT_TRUE(RunRecorded().empty()) << "shown";
    // Hidden but with its output watched, as on a terminal, a run still keeps no record; the mode
    // is reset afterwards so it reaches no later test.
    CTavrelRunMode watched;
    watched.bHiddenWindow = true;
    watched.bOutputWatched = true;
    TavrelSetRunMode(watched);
    env.ui.StopAt(6000);
    EXPECT_TRUE(RunRecorded().empty()) << "hidden, on a terminal";
    TavrelSetRunMode(CTavrelRunMode());
}

// --- The host clock -------------------------------------------------------------------

struct ClockCase {
    const char* name;
    sys::ClockSync state;
    bool bCamera;
    const char* ini;
    const wchar_t* pszNotice;  // null: none
};

class HostClockTest : public ExtrasTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(HostClockTest, AnUnsynchronizedClockIsToldOnceAtTheFirstSend)
{
    const ClockCase& c = GetParam();
    // why is set only for the Unanswered state, and its text must reappear in that row's notice.
    sys::ClockReport report;
    report.state = c.state;
    if (c.state == sys::ClockSync::Unanswered) report.why = L"adjtimex: Operation not permitted";
    env.machine.SetClockReport(report);
    env.WriteIni(c.ini);
    if (c.bCamera) PlugBeforeStart();
    env.ui.StopAt(5000);
    env.Run();
    std::vector<std::wstring> notices = env.ui.Notices();
    // Exactly one notice when the row names one and none otherwise, over five ticks, so the notice
    // is shown once and not on every tick.
    ASSERT_EQ(notices.size(), c.pszNotice ? 1u : 0u);
    if (c.pszNotice) {
        EXPECT_NE(notices[0].find(c.pszNotice), std::wstring::npos) << notices[0].size();
    }
}

constexpr const wchar_t* kUnsync = L"clock is not synchronized";

// Without a camera nothing is sent, so there is no notice even when unsynchronized; Synchronized
// and Unknown stay silent, while hidden and all-camera runs still give the one notice.
INSTANTIATE_TEST_SUITE_P(
    States, HostClockTest,
    ::testing::Values(ClockCase{"Unsynchronized", sys::ClockSync::Unsynchronized, true, "", kUnsync},
                      ClockCase{"UnsynchronizedHidden", sys::ClockSync::Unsynchronized, true,
                                "[AppConfig]\nShow=0\n", kUnsync},
                      ClockCase{"UnsynchronizedAllCameras", sys::ClockSync::Unsynchronized, true,
                                "[AppConfig]\nAllCameras=1\n", kUnsync},
                      ClockCase{"UnsynchronizedNoCamera", sys::ClockSync::Unsynchronized, false, "", nullptr},
                      ClockCase{"Synchronized", sys::ClockSync::Synchronized, true, "", nullptr},
                      ClockCase{"Unknown", sys::ClockSync::Unknown, true, "", nullptr},
                      // Asked but refused (a system-call filter): said once, with the reason.
                      ClockCase{"Unanswered", sys::ClockSync::Unanswered, true, "",
                                L"cannot be asked (adjtimex: Operation not permitted)"}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// --- --once and --list ------------------------------------------------------------------

struct ModeRun {
    int nExit;
    std::string out, err;
};

class ModesTest : public ExtrasTest {
protected:
    // Resets the run mode even when a test stops early, so no mode passes to the next test.
    ~ModesTest() override { TavrelSetRunMode(CTavrelRunMode()); }

    // Sets the mode, captures both streams around one run, and reads the exit code before
    // resetting the mode.
    ModeRun Run(CTavrelRunMode::Kind nKind, int nWaitSeconds = 0)
    {
        CTavrelRunMode mode;
        mode.nKind = nKind;
        mode.nWaitSeconds = nWaitSeconds;
        TavrelSetRunMode(mode);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        env.Run();
        ModeRun r;
        r.err = ::testing::internal::GetCapturedStderr();
        r.out = ::testing::internal::GetCapturedStdout();
        r.nExit = TavrelModeExitCode();
        TavrelSetRunMode(CTavrelRunMode());
        return r;
    }
};

struct OnceCase {
    const char* name;
    // setup plugs or configures units before the run; nWait is the number of seconds --once may
    // wait for a camera, and nExit is the expected exit code.
    std::function<void(ExtrasTest&, sim::SimMachine&)> setup;
    const char* ini;
    int nWait;
    int nExit;
    std::string out;
    std::string errPart;  // empty: nothing on standard error
};

class OnceTest : public ModesTest, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(OnceTest, SetsTheCameraOnceAndSaysHowItWent)
{
    const OnceCase& c = GetParam();
    env.WriteIni(c.ini);
    // Setup runs after the ini is written and before the broadcasts are dropped, so the units it
    // plugs are present at the start.
    c.setup(*this, env.machine);
    env.DropPendingBroadcasts();
    ModeRun r = Run(CTavrelRunMode::ONCE, c.nWait);
    EXPECT_EQ(r.nExit, c.nExit);
    EXPECT_EQ(r.out, c.out);
    if (c.errPart.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
    // No window, and no single-instance mutex.
    EXPECT_FALSE(env.ui.Created() || env.ui.EverShown());
    EXPECT_TRUE(env.machine.CallsTo("CreateMutexW").empty());
}

void PlugCamera(ExtrasTest&, sim::SimMachine& m) { m.PlugCamera(); }

// From the rows: 0 when the block was sent, 1 when no camera was found, 3 when a camera failed the
// challenge, refused the block or is in internal mode, and 4 when it cannot be opened. A sent
// block carries the start time, 09:05:06, because --once waits for no tick; a bad TimeZone still
// exits 0, sending local time with a warning.
INSTANTIATE_TEST_SUITE_P(
    Codes, OnceTest,
    ::testing::Values(
        OnceCase{"Sent", PlugCamera, "", 0, 0, "Send Data: 2010/08/20 09:05:06, Succeed\n", ""},
        OnceCase{"NoUnitAtAll", [](ExtrasTest&, sim::SimMachine&) {}, "", 0, 1, "Not connected\n",
                 // The hint names the command as it is installed.
                 "DORV: no camera found (VID \"DORV\", PID \"Video Camera\"); dorv --list shows the attached units"},
        OnceCase{"OnlyAStick", [](ExtrasTest&, sim::SimMachine& m) { m.PlugStick(); }, "", 0, 1, "Not connected\n",
                 "no camera found"},
        OnceCase{"OtherIdsConfigured", PlugCamera, "[AppConfig]\nVID=ACME\n", 0, 1, "Not connected\n",
                 "no camera found (VID \"ACME\""},
        OnceCase{"WrongAnswer", [](ExtrasTest&, sim::SimMachine& m) { m.PlugCamera().SetWrongChallengeAnswer(true); },
                 "", 0, 3, "Not connected\n", "it failed the challenge"},
        // The camera's own words on a refused block reach standard error.
        OnceCase{"DateTimeRefused",
                 [](ExtrasTest&, sim::SimMachine& m) {
                     // The command beginning with these bytes ends with a check condition, whose
                     // sense values reappear in the expected error text.
                     m.PlugCamera().EndCommandsWith({0xF0, 0xFF, 0x01}, sim::ScsiOutcome::CheckCondition(0x02, 0x04, 0x01));
                 },
                 "", 0, 3, "Send Data: 2010/08/20 09:05:06, Failed\n",
                 "DORV: the camera did not take the date and time: CHECK CONDITION, sense key 2, ASC 04, ASCQ 01"},
        OnceCase{"InternalModeCamera",
                 [](ExtrasTest&, sim::SimMachine& m) {
                     m.PlugCamera(SimCamera::DefaultIdentity(), sim::CameraMode::Internal);
                 },
                 "", 0, 3, "Not connected\n", "internal mode"},
        OnceCase{"NoAccess", [](ExtrasTest&, sim::SimMachine& m) { m.PlugCamera().FailNextOpens(100); }, "", 0, 4,
                 "Not connected\n", "DORV: cannot open \\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#"},
        // Opens on the third try, a second after the start: found within the wait.
        OnceCase{"FoundWhileWaiting", [](ExtrasTest&, sim::SimMachine& m) { m.PlugCamera().FailNextOpens(2); }, "", 2,
                 0, "Send Data: 2010/08/20 09:05:07, Succeed\n", ""},
        OnceCase{"TwoCameras",
                 [](ExtrasTest&, sim::SimMachine& m) {
                     m.PlugCamera(CameraId("A0000001"));
                     m.PlugCamera(CameraId("B0000002"));
                 },
                 "[AppConfig]\nAllCameras=1\n", 0, 0, "Send Data: 2010/08/20 09:05:06, Succeed (2 cameras)\n", ""},
        OnceCase{"Utc", PlugCamera, "[AppConfig]\nTimeZone=+01:00\n", 0, 0,
                 "Send Data: 2010/08/20 10:05:06, Succeed\n", ""},
        OnceCase{"BadZone", PlugCamera, "[AppConfig]\nTimeZone=CET\n", 0, 0,
                 "Send Data: 2010/08/20 09:05:06, Succeed\n", "DORV: TimeZone=CET cannot be read"},
        OnceCase{"Unsynchronized",
                 [](ExtrasTest&, sim::SimMachine& m) {
                     m.PlugCamera();
                     m.SetClockSync(sys::ClockSync::Unsynchronized);
                 },
                 "", 0, 0, "Send Data: 2010/08/20 09:05:06, Succeed\n", "DORV: the computer's clock is not synchronized"}),
    [](const ::testing::TestParamInfo<OnceCase>& info) { return std::string(info.param.name); });

TEST_F(ModesTest, OnceWithAlignToSecondWaitsForTheTurnOfTheSecond)
{
    // Starting at .300, --once waits for the turn: one block with second 7, and the clock
    // afterwards stands under 50 ms past 09:05:07.
    SimCamera& cam = PlugAlignedAt300();
    ModeRun r = Run(CTavrelRunMode::ONCE);
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.out, "Send Data: 2010/08/20 09:05:07, Succeed\n");
    ASSERT_EQ(cam.DateTimes().size(), 1u);
    EXPECT_EQ(cam.DateTimes()[0][6], 7);
    SYSTEMTIME now{};
    env.machine.GetLocalTime(&now);
    EXPECT_EQ(now.wSecond, 7);
    EXPECT_LT(now.wMilliseconds, 50);
}

// Eight units give eight lines, in the order they were plugged.
TEST_F(ModesTest, ListShowsEveryUnitWithItsVerdict)
{
    env.machine.PlugCamera(CameraId("CAM00001"));
    env.machine.PlugCamera(CameraId("INT00002"), sim::CameraMode::Internal);
    env.machine.PlugCamera(CameraId("BAD00003")).SetWrongChallengeAnswer(true);
    // 100 failed opens keep this camera closed for the whole listing.
    env.machine.PlugCamera(CameraId("LCK00004")).FailNextOpens(100);
    env.machine.PlugStick();
    // Matches the camera's vendor and product, so it is asked like a camera, but its INQUIRY data
    // holds no identification.
    sim::MassStorageUnit::Identity lookalike = sim::SimStick::DefaultIdentity();
    lookalike.vendor = "DORV";
    lookalike.product = "Video Camera";
    lookalike.serial = "STK00006";
    env.machine.PlugStick(lookalike);
    env.machine.PlugCamera(CameraId("CHK00007"))
        .EndCommandsWith({0xF0, 0xF0}, sim::ScsiOutcome::CheckCondition(0x05, 0x24, 0x00));
    // Three timed-out requests make the identification fail, and the system's reason follows the
    // verdict.
    env.machine.PlugCamera(CameraId("TMO00008")).FailNextRequests(3, ERROR_SEM_TIMEOUT);
    env.DropPendingBroadcasts();

    ModeRun r = Run(CTavrelRunMode::LIST);
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    for (size_t b = 0, e; (e = r.out.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(r.out.substr(b, e - b));
    ASSERT_EQ(lines.size(), 8u) << r.out;
    struct Expect {
        const char* serial;
        const char* verdict;
    };
    // The serial as the interface path carries it: lower case.
    const Expect expected[] = {
        {"cam00001", ": camera, product mode"},
        {"int00002", ": camera in internal mode"},
        {"bad00003", ": not a camera: it failed the challenge"},
        {"lck00004", ": no access: access denied"},
        {"cc5ea0d4", ": not a camera: other vendor or product"},
        // A stick's INQUIRY data ends before the identification.
        {"stk00006", ": not a camera: no identification in its INQUIRY data"},
        // Why a command failed, as the unit or the system said it.
        {"chk00007", ": not a camera: it failed the challenge (CHECK CONDITION, sense key 5, ASC 24, ASCQ 00)"},
        {"tmo00008", ": not a camera: no identification in its INQUIRY data (request failed: timed out)"},
    };
    // Each line must carry its verdict, its serial in lower case and a path in the usbstor class.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(expected[i].verdict), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(std::string("serial \"") + expected[i].serial + "\""), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\\\\?\\usbstor#"), std::string::npos) << lines[i];
    }
    // Only the first line is checked for the full vendor, product and revision text.
    EXPECT_NE(lines[0].find("vendor \"DORV\", product \"Video Camera\", revision \"1.00\""), std::string::npos);
    // Units with other ids are never opened; a camera is asked, never set.
    for (sim::SimUnit* pUnit : env.machine.Units()) {
        if (auto* pCam = dynamic_cast<SimCamera*>(pUnit)) {
            EXPECT_TRUE(pCam->DateTimes().empty());
        }
    }
}

// Units sharing a serial number, or lacking one, are each listed once, by
// their own paths; the ones the system named by their place say why.
TEST_F(ModesTest, ListShowsEachUnitOfASharedOrMissingSerialNumber)
{
    SimCamera& a = env.machine.PlugCamera(CameraId("SAME0001"));
    SimCamera& b = env.machine.PlugCamera(CameraId("SAME0001"));
    SimCamera& c = env.machine.PlugCamera(CameraId(""));
    env.DropPendingBroadcasts();
    ModeRun r = Run(CTavrelRunMode::LIST);
    EXPECT_EQ(r.nExit, 0);
    const std::string head = "vendor \"DORV\", product \"Video Camera\", revision \"1.00\", ";
    // Exact text: the first unit with the shared serial keeps it, while the second and the one
    // without a serial are each named by their own path.
    EXPECT_EQ(r.out, head + "serial \"same0001\", " + textconv::ToUtf8(a.InterfacePath(false)) + ": camera, product mode\n" +
                         head + "serial number shared or missing, " + textconv::ToUtf8(b.InterfacePath(false)) +
                         ": camera, product mode\n" + head + "serial number shared or missing, " +
                         textconv::ToUtf8(c.InterfacePath(false)) + ": camera, product mode\n");
}

// --device: one unit only; the other camera is never opened, listed or set.
class DeviceOptionTest : public ModesTest {
protected:
    // Restricts the machine to the second camera's path, so every test here checks that the first
    // camera stays untouched.
    DeviceOptionTest()
    {
        first = &env.machine.PlugCamera(CameraId("A0000001"));
        second = &env.machine.PlugCamera(CameraId("B0000002"));
        env.DropPendingBroadcasts();
        std::wstring why;
        EXPECT_TRUE(env.machine.RestrictToUnit(second->InterfacePath(false), why));
    }
    // Untouched means no command run on it and no handle left open to it.
    void ExpectFirstUntouched() const
    {
        EXPECT_EQ(first->CommandsRun(), 0u);
        EXPECT_EQ(env.machine.OpenHandleCount(*first), 0u);
    }

    SimCamera* first = nullptr;
    SimCamera* second = nullptr;
};

TEST_F(DeviceOptionTest, OnceSetsOnlyTheNamedUnit)
{
    ModeRun r = Run(CTavrelRunMode::ONCE);
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(second->DateTimes().size(), 1u);
    ExpectFirstUntouched();
}

TEST_F(DeviceOptionTest, ListShowsOnlyTheNamedUnit)
{
    ModeRun r = Run(CTavrelRunMode::LIST);
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.out.find("a0000001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("serial \"b0000002\""), std::string::npos) << r.out;
    // A single line means only the named unit was listed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    ExpectFirstUntouched();
}

TEST_F(DeviceOptionTest, TheWindowSetsOnlyTheNamedUnitEvenWithAllCameras)
{
    env.WriteIni("[AppConfig]\nAllCameras=1\n");
    env.ui.StopAt(3500);
    env.Run();
    // Three ticks by 3500 ms; with one unit reachable, the status carries no camera count even
    // though AllCameras is on.
    EXPECT_EQ(second->DateTimes().size(), 3u);
    EXPECT_EQ(env.Status().find(L"cameras"), std::wstring::npos) << "one camera, no count";
    ExpectFirstUntouched();
}

// A path where no unit is yet is no camera yet: the unit plugged in there
// later is the one shown. A path of a unit that is no storage unit is refused.
TEST_F(ModesTest, ADevicePathNotThereYetIsWaitedFor)
{
    SimCamera& gone = env.machine.PlugCamera(CameraId("C0000003"));
    // The path is taken while the unit is plugged and the unit is then removed, so the restriction
    // names an empty place.
    const std::wstring path = gone.InterfacePath(false);
    env.machine.Unplug(gone);
    std::wstring why;
    ASSERT_TRUE(env.machine.RestrictToUnit(path, why));
    // A camera at another path is not taken in its stead.
    SimCamera& other = env.machine.PlugCamera(CameraId("D0000004"));
    env.DropPendingBroadcasts();
    ModeRun none = Run(CTavrelRunMode::ONCE);
    EXPECT_EQ(none.nExit, TAVREL_EXIT_NO_CAMERA) << none.err;
    EXPECT_NE(none.err.find("no camera found"), std::string::npos) << none.err;

    // Plugging the same identity again puts a unit at the restricted path, and that unit is the
    // one set.
    SimCamera& back = env.machine.PlugCamera(CameraId("C0000003"));
    env.DropPendingBroadcasts();
    ModeRun sent = Run(CTavrelRunMode::ONCE);
    EXPECT_EQ(sent.nExit, TAVREL_EXIT_SENT) << sent.err;
    EXPECT_EQ(back.DateTimes().size(), 1u);
    EXPECT_EQ(other.CommandsRun(), 0u);
    EXPECT_EQ(env.machine.OpenHandleCount(other), 0u);

    // A machine of its own holding only a HID unit: restricting to that unit's path fails with a
    // reason.
    sim::SimMachine hidOnly;
    sim::SimVendorHid& hid = hidOnly.PlugVendorHid();
    EXPECT_FALSE(hidOnly.RestrictToUnit(hid.InterfacePath(), why));
    EXPECT_NE(why.find(L"names no storage unit"), std::wstring::npos);
}

// Texts a unit supplies reach a terminal or the journal: no escape sequence,
// bell, carriage return or forged next line (with a journal priority) gets through.
TEST_F(ModesTest, ListShowsDeviceTextsWithoutControlCharacters)
{
    // Each text field holds an escape sequence, a bell, a carriage return, or a newline followed
    // by a journal priority.
    sim::MassStorageUnit::Identity id = sim::SimStick::DefaultIdentity();
    id.vendor = "\x1b[2J";
    id.product = "A\rB\x07\x1b[31m";
    id.serial = "S\n<0>X";
    env.machine.PlugStick(id);
    sim::MassStorageUnit::Identity cam = SimCamera::DefaultIdentity();
    cam.serial = "C\x1b]0;t\x07";
    // This camera cannot be opened, so --once reports the open failure with its path, which
    // carries the serial.
    env.machine.PlugCamera(cam).FailNextOpens(100);
    env.DropPendingBroadcasts();

    for (CTavrelRunMode::Kind kind : {CTavrelRunMode::LIST, CTavrelRunMode::ONCE}) {
        ModeRun r = Run(kind);
        for (const std::string* text : {&r.out, &r.err}) {
            std::string lines = *text;
            // Empty streams are skipped; any other must end with one newline, which is removed
            // before the bytes are checked.
            if (lines.empty()) continue;
            EXPECT_EQ(lines.back(), '\n');
            lines.pop_back();
            for (char ch : lines) {
                // Casting to unsigned char makes the byte test below 0x20 work whatever the sign
                // of char; newlines inside the text are allowed as line breaks.
                EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << "control " << int(ch) << " in " << *text;
            }
            // A newline followed by "<0>" would start a line read as carrying a journal priority.
            EXPECT_EQ(lines.find("\n<0>"), std::string::npos) << *text;
        }
        if (kind == CTavrelRunMode::ONCE) {
            EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
        } else {
            // Two lines, one per unit.
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
            // A serial number with a control character is no serial number.
            EXPECT_NE(r.out.find("serial number shared or missing"), std::string::npos) << r.out;
        }
    }
}

TEST_F(ModesTest, ListWithoutUnitsSaysSo)
{
    ModeRun r = Run(CTavrelRunMode::LIST);
    EXPECT_EQ(r.nExit, 0);
    // With no units attached, --list exits 0 and prints this single line.
    EXPECT_EQ(r.out, "no USB mass-storage unit is attached\n");
}

}  // namespace
