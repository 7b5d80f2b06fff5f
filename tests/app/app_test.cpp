// The application object and the status dialog on the simulated machine,
// without a camera: start-up, the setting file, ticks, labels, show/hide,
// device-change messages and painting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavreldlg.h"
#include "tavreltestenv.h"

namespace {

using fw::ScriptedUi;
using tavreltest::TavrelEnv;

class AppTest : public ::testing::Test {
protected:
    // Ticks are counted as GetLocalTime calls on the simulated machine.
    size_t Ticks() const { return env.Calls("GetLocalTime"); }

    // Each test gets a fresh simulated machine, user interface and setting file.
    TavrelEnv env;
};

// --- InitInstance ---------------------------------------------------------------

TEST_F(AppTest, ASecondCopyEndsAtOnceWithoutAWindow)
{
    // Another holder of the named mutex makes this run a second copy.
    env.machine.HoldMutex(tavreltest::kMutexName);
    env.ui.StopAt(5000);
    EXPECT_EQ(env.Run(), 0);
    EXPECT_TRUE(env.ui.History().empty());
    // StopAt(5000) was set, yet the clock stays at 0, so the run ended before any time passed.
    EXPECT_EQ(env.ui.Now(), 0u);
    // No common controls are initialised and no setting is read for a second copy.
    EXPECT_EQ(env.Calls("InitCommonControlsEx"), 0u);
    EXPECT_EQ(env.Calls("GetPrivateProfileIntW"), 0u);
    EXPECT_TRUE(env.machine.MessageBoxes().empty());
}

TEST_F(AppTest, RunsTheDialogInsideTheMutexAndCanStartAgainAfterwards)
{
    bool bOwnedWhileRunning = false;
    // Ownership is checked halfway through the run, while the dialog is up.
    env.ui.At(500, [&] { bOwnedWhileRunning = env.machine.MutexOwnedHere(tavreltest::kMutexName); });
    env.ui.StopAt(1000);
    EXPECT_EQ(env.Run(), 0);
    EXPECT_TRUE(bOwnedWhileRunning);
    // After the run the mutex is no longer owned, and no main window is left behind.
    EXPECT_FALSE(env.machine.MutexOwnedHere(tavreltest::kMutexName));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);

    auto init = env.machine.CallsTo("InitCommonControlsEx");
    ASSERT_EQ(init.size(), 1u);
    // Exactly one InitCommonControlsEx call, with these two numbers as its arguments.
    EXPECT_EQ(init[0].numbers, (std::vector<uint64_t>{8, 0xFF}));

    // The mutex handle stays open until the process ends, so a start in
    // the same process is still a second copy ...
    env.ui.StopAt(1000);
    env.Run();
    // The count stays at 1, so the second start in the same process did not initialise again.
    EXPECT_EQ(env.machine.CallsTo("InitCommonControlsEx").size(), 1u);

    // ... and once the first process has ended (its handles closed), a new
    // start runs normally.
    auto mutexes = env.machine.CallsTo("CreateMutexW");
    ASSERT_FALSE(mutexes.empty());
    // Closing every handle CreateMutexW returned stands for the end of the first process.
    for (const auto& call : mutexes) env.machine.CloseHandle(reinterpret_cast<HANDLE>(call.result));
    bool bRan = false;
    env.ui.At(500, [&] { bRan = true; });
    env.ui.StopAt(1000);
    env.Run();
    EXPECT_TRUE(bRan);
    // The third start initialised again, giving two calls in all.
    EXPECT_EQ(env.machine.CallsTo("InitCommonControlsEx").size(), 2u);
}

TEST(AppSettingsPathTest, TheSettingFileIsNamedAfterTheExecutable)
{
    // The executable is named Cam.exe, so Cam.ini must be read and DORV.ini ignored; the two files
    // disagree on Show so the test can tell them apart.
    TavrelEnv env("Cam.exe");
    env.WriteIni("[AppConfig]\nShow=0\n", "Cam.ini");
    env.WriteIni("[AppConfig]\nShow=1\n", "DORV.ini");
    env.ui.StopAt(1000);
    env.Run();
    const std::wstring expected = (env.dir / "Cam.ini").wstring();
    EXPECT_EQ(std::wstring(theApp.m_pszProfileName), expected);
    // The help path takes the executable's name too, with the HLP extension.
    EXPECT_EQ(std::wstring(theApp.m_pszHelpFilePath), (env.dir / "Cam.HLP").wstring());
    // The text after the last '|' in each integer read is the file path used.
    for (const auto& call : env.machine.CallsTo("GetPrivateProfileIntW"))
        EXPECT_EQ(call.text.substr(call.text.rfind(L'|') + 1), expected);
    EXPECT_FALSE(env.ui.EverShown());  // Cam.ini's Show=0 was read
}

TEST_F(AppTest, TheHelpCommandIsRoutedToTheApplication)
{
    // ID_HELP is handled by the application and an unknown command is not.
    EXPECT_TRUE(theApp.OnCmdMsg(ID_HELP));
    EXPECT_FALSE(theApp.OnCmdMsg(12345));
}

// --- Settings as the dialog uses them --------------------------------------------

struct SettingsCase {
    const char* name;
    const char* ini;  // nullptr: no setting file at all
    bool bShown;
    // The number of ticks expected between start and the 2000 ms stop.
    size_t nTicksIn2s;
};

class DialogSettingsTest : public AppTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DialogSettingsTest, ShowAndCycleFollowTheReadingRules)
{
    // A case with no text writes no file at all.
    if (GetParam().ini) env.WriteIni(GetParam().ini);
    env.ui.StopAt(2000);
    env.Run();
    EXPECT_EQ(env.ui.EverShown(), GetParam().bShown);
    EXPECT_EQ(Ticks(), GetParam().nTicksIn2s);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DialogSettingsTest,
    ::testing::Values(SettingsCase{"NoFile", nullptr, true, 2},
                      SettingsCase{"NoSection", "[Other]\nShow=0\nSendDateTimeCycle=500\n", true, 2},
                      SettingsCase{"Cycle500", "[AppConfig]\nSendDateTimeCycle=500\n", true, 4},
                      SettingsCase{"CycleAbcIsZero", "[AppConfig]\nSendDateTimeCycle=abc\n", true, 200},
                      SettingsCase{"Cycle250Trailing", "[AppConfig]\nSendDateTimeCycle=250ms\n", true, 8},
                      SettingsCase{"ShowZero", "[AppConfig]\nShow=0\n", false, 2},
                      SettingsCase{"ShowAbcIsHidden", "[AppConfig]\nShow=abc\n", false, 2},
                      SettingsCase{"ShowTwo", "[AppConfig]\nShow=2\n", true, 2}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, SettingsAreReadOnceInTheirOrderWithTheirDefaults)
{
    env.ui.StopAt(3000);
    env.Run();
    std::vector<std::wstring> keys;
    std::vector<uint64_t> intDefaults;
    for (const auto& call : env.machine.Calls()) {
        // Only the setting reads are kept; each call's text is the section and key, then '|' and
        // the file.
        if (call.function != "GetPrivateProfileIntW" && call.function != "GetPrivateProfileStringW") continue;
        keys.push_back(call.text.substr(0, call.text.rfind(L'|')));
        if (call.function == "GetPrivateProfileIntW") {
            intDefaults.push_back(call.numbers.at(0));
        } else {
            // Every text setting is read into a 4096-character buffer.
            EXPECT_EQ(call.numbers.at(0), 4096u);  // the text buffer
        }
    }
    // The four basic settings first, in their order; then the additions,
    // each off when missing.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"AppConfig|Show", L"AppConfig|SendDateTimeCycle", L"AppConfig|PID",
                                               L"AppConfig|VID", L"AppConfig|AlignToSecond", L"AppConfig|TimeZone",
                                               L"AppConfig|AllCameras"}));
    // Integer defaults in read order: Show 1, SendDateTimeCycle 1000, then PID and VID 0. The
    // other three keys are read as text.
    EXPECT_EQ(intDefaults, (std::vector<uint64_t>{1, 1000, 0, 0}));
}

// --- Ticks and labels --------------------------------------------------------------

TEST_F(AppTest, LabelsStayBlankUntilTheFirstTickThenShowTheClockAndNotConnected)
{
    std::wstring clockBefore, statusBefore;
    // 999 ms is just before the first tick at 1000 ms.
    env.ui.At(999, [&] {
        clockBefore = env.Clock();
        statusBefore = env.Status();
    });
    env.ui.StopAt(3000);
    env.Run();
    EXPECT_EQ(clockBefore, L"");
    EXPECT_EQ(statusBefore, L"");
    // Three ticks up to 3000 ms, one each second, after the initial empty text.
    EXPECT_EQ(env.ui.TextsOf(IDC_STATIC_TIME),
              (std::vector<std::wstring>{L"", L"2010/08/20 09:05:08", L"2010/08/20 09:05:09", L"2010/08/20 09:05:10"}));
    // The status is set once and then left alone, since it does not change.
    EXPECT_EQ(env.ui.TextsOf(IDC_STATIC_STATUS), (std::vector<std::wstring>{L"", L"Not connected"}));
    for (const auto& e : env.ui.History()) {
        if (e.kind == ScriptedUi::Event::Text && !e.text.empty()) {
            // Every non-empty label text is written on a whole second.
            EXPECT_EQ(e.ms % 1000, 0u);
        }
    }
}

TEST_F(AppTest, HiddenDialogNeverRefreshesItsLabels)
{
    // Hidden, with a 100 ms cycle.
    env.WriteIni("[AppConfig]\nShow=0\nSendDateTimeCycle=100\n");
    env.ui.StopAt(1000);
    env.Run();
    EXPECT_FALSE(env.ui.EverShown());
    // 1000 ms at a 100 ms cycle gives 10 ticks while hidden.
    EXPECT_EQ(Ticks(), 10u);
    // Each label holds only its initial empty text.
    EXPECT_EQ(env.ui.TextsOf(IDC_STATIC_TIME), std::vector<std::wstring>{L""});
    EXPECT_EQ(env.ui.TextsOf(IDC_STATIC_STATUS), std::vector<std::wstring>{L""});
}

class AppKeyTest : public AppTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppKeyTest, EscapeAndEnterEndTheProgram)
{
    // The key arrives at 1500 ms, well before the 5000 ms stop.
    env.ui.KeyAt(1500, GetParam());
    env.ui.StopAt(5000);
    env.Run();
    // The run ended at the keypress, and the mutex was released.
    EXPECT_EQ(env.ui.Now(), 1500u);
    EXPECT_FALSE(env.machine.MutexOwnedHere(tavreltest::kMutexName));
}

// Escape (27) and Enter.
INSTANTIATE_TEST_SUITE_P(Keys, AppKeyTest, ::testing::Values(27, '\r'));

// --- Device changes ------------------------------------------------------------------

TEST_F(AppTest, EveryDeviceChangeWritesItsTraceLineAndOnlyVolumeEventsReopen)
{
    DEV_BROADCAST_DEVICEINTERFACE_W iface{};
    iface.dbcc_size = sizeof(iface);
    iface.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    size_t nEnumBefore = 0, nEnumAfterIface = 0, nEnumAfterVolume = 0;
    env.ui.At(100, [&] {
        // Enumerations are counted through SetupDiGetClassDevsW calls.
        nEnumBefore = env.Calls("SetupDiGetClassDevsW");
        env.machine.PostDeviceChange(DBT_DEVNODES_CHANGED, nullptr, 0);
        env.machine.PostDeviceChange(DBT_DEVICEARRIVAL, &iface, sizeof(iface));
        // The three events posted at 100 ms give the first three trace lines, in the order they
        // were posted.
        env.machine.PostDeviceChange(DBT_DEVICEARRIVAL, nullptr, 0);  // a volume event without data
    });
    env.ui.At(300, [&] {
        // Still equal to the count before: neither the interface arrival nor the arrival without
        // data enumerated units.
        nEnumAfterIface = env.Calls("SetupDiGetClassDevsW");
        // A real volume arrival, at 300 ms, gives the fourth trace line.
        env.machine.PostVolumeArrival(0x10);
    });
    env.ui.At(500, [&] {
        nEnumAfterVolume = env.Calls("SetupDiGetClassDevsW");
        // The removal gives the fifth trace line.
        env.machine.PostVolumeRemoval(0x10);
    });
    env.ui.StopAt(900);
    env.Run();
    EXPECT_EQ(env.machine.DebugTrace(),
              (std::vector<std::wstring>{L"EventType: 7\r\n", L"EventType: 8000\r\n", L"EventType: 8000\r\n",
                                         L"EventType: 8000\r\n", L"EventType: 8004\r\n"}));
    EXPECT_EQ(nEnumAfterIface, nEnumBefore);
    // Only the volume arrival led to a new enumeration.
    EXPECT_GT(nEnumAfterVolume, nEnumAfterIface);
    // A removal with no camera ever connected does not end the program.
    EXPECT_EQ(env.ui.Now(), 900u);
}

// --- Painting and the drag icon --------------------------------------------------------

TEST_F(AppTest, AMinimizedWindowPaintsTheIconCentredAndOtherwiseNothing)
{
    env.ui.PaintAt(100);
    // The window is painted once normal and, from 200 ms on, once minimized.
    env.ui.At(200, [&] { env.ui.SetIconic(true); });
    env.ui.PaintAt(300);
    env.ui.StopAt(400);
    env.Run();
    std::vector<std::pair<int, int>> icons;
    for (const auto& e : env.ui.History())
        if (e.kind == ScriptedUi::Event::Icon) icons.emplace_back(e.x, e.y);
    RECT rc = env.ui.ClientRect();
    ASSERT_EQ(icons.size(), 1u);
    // Only the minimized paint draws the 32-pixel icon, at (right - 32 + 1) / 2 and (bottom - 32 +
    // 1) / 2. For example, a client width of 253 gives (253 - 31) / 2 = 111.
    EXPECT_EQ(icons[0], std::make_pair(static_cast<int>((rc.right - 32 + 1) / 2), static_cast<int>((rc.bottom - 32 + 1) / 2)));
    EXPECT_EQ(icons[0], std::make_pair(111, 19));  // 169 x 43 dialog units at the standard base units
}

TEST_F(AppTest, TheDragIconIsTheApplicationIcon)
{
    CTavrelDlg dlg;
    HICON hIcon = theApp.LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(hIcon, nullptr);
    // WM_QUERYDRAGICON answers with the same handle that LoadIcon returns.
    EXPECT_EQ(dlg.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(hIcon));
    const fw::IconResource* pIcon = fw::IconFromHandle(hIcon);
    ASSERT_NE(pIcon, nullptr);
    std::vector<fw::IconImage> images = pIcon->pfnImages();
    // The icon has two images, 32 and 16 pixels wide; the first has one ARGB value per pixel, 32
    // times 32.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].cx, 32);
    EXPECT_EQ(images[1].cx, 16);
    EXPECT_EQ(images[0].argb.size(), 32u * 32u);
}

}  // namespace
