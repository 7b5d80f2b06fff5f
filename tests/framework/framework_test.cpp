// The framework on the simulated machine with the scripted UI: timers, the
// pump's device-change delivery, show/hide, ending a dialog, text
// formatting, the application object's paths and profile reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "afxwin.h"
#include "fwnotice.h"
#include "fwsignal.h"
#include "fwstartup.h"
#include "fwtestdlg.h"
#include "fwuibackend.h"
#include "simmachine.h"
#include "ui_scripted.h"

namespace {

using fw::ScriptedUi;
using fwtest::CTestDlg;

class FrameworkTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so machine exists before scoped binds it and before
    // ui captures it. The scripted UI's waits call AdvanceMs, so each test runs on simulated time
    // whose tick count starts at zero and moves only as the UI advances it.
    FrameworkTest() : scoped(machine), ui([this](uint64_t ms) { machine.AdvanceMs(ms); }) { fw::SetUi(&ui); }
    // Clears both global hooks so that no later test reaches this fixture's destroyed ui, or a key
    // hook that captured a finished test's locals.
    ~FrameworkTest() override
    {
        fw::SetUi(nullptr);
        fw::SetKeyHook(nullptr);
    }

    // Keeps only the tick counts of m_ticks, in arrival order, and drops the timer ids.
    std::vector<ULONGLONG> TickTimes(const CTestDlg& dlg) const
    {
        std::vector<ULONGLONG> t;
        for (const auto& [id, tick] : dlg.m_ticks) t.push_back(tick);
        return t;
    }

    sim::SimMachine machine;
    sim::ScopedMachine scoped;
    ScriptedUi ui;
};

// --- Timers ----------------------------------------------------------------

struct PeriodCase {
    UINT nElapse;
    // Ticks expected before the stop at 1000 ms, counting a tick due exactly at 1000.
    size_t nTicksInASecond;
    // Expected gap between ticks; tick i falls at (i + 1) times this, so 200 gives 200, 400, 600,
    // 800 and 1000.
    ULONGLONG ullSpacing;
};

class TimerPeriodTest : public FrameworkTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(TimerPeriodTest, RunsAtTheWindowsPeriod)
{
    const PeriodCase& c = GetParam();
    CTestDlg dlg;
    dlg.m_nElapse = c.nElapse;
    // StopAt(1000) ends the modal loop with IDCANCEL, so every case returns the same result and
    // only the tick times differ.
    ui.StopAt(1000);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    std::vector<ULONGLONG> t = TickTimes(dlg);
    ASSERT_EQ(t.size(), c.nTicksInASecond);
    for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], (i + 1) * c.ullSpacing) << "tick " << i;
}

INSTANTIATE_TEST_SUITE_P(Periods, TimerPeriodTest,
                         ::testing::Values(PeriodCase{0, 100, 10},     // 0 is the 10 ms minimum, not a busy loop
                                           PeriodCase{3, 100, 10},     // so is anything below 10
                                           PeriodCase{10, 100, 10},
                                           PeriodCase{200, 5, 200},    // five ticks a second
                                           PeriodCase{500, 2, 500},
                                           PeriodCase{1000, 1, 1000},
                                           PeriodCase{0xFFFFFFFFu, 0, 0}));  // clamped to the maximum, never due here

// The first tick, at 100, moves the clock by 350 to 450 before returning. The deadlines at 200,
// 300 and 400 collapse into one tick at 450, and the next is due one period after that late tick,
// at 550, not at 500 on the old grid.
TEST_F(FrameworkTest, MissedDeadlinesGiveOneLateTick)
{
    CTestDlg dlg;
    dlg.m_nElapse = 100;
    dlg.m_nBlockFirstTickMs = 350;  // the first tick blocks past three deadlines
    // OnTimer calls m_advance whenever m_nBlockFirstTickMs is non-zero, so every blocking case
    // must set it.
    dlg.m_advance = [this](uint64_t ms) { machine.AdvanceMs(ms); };
    ui.StopAt(550);
    dlg.DoModal();
    // 200, 300 and 400 passed while it ran: one tick for all of them.
    EXPECT_EQ(TickTimes(dlg), (std::vector<ULONGLONG>{100, 450, 550}));
}

// Aligned timers: where the ticks fall on the wall clock. The simulated
// clock starts at a whole second; each case sets its own phase.
struct AlignCase {
    // Also names the generated test.
    const char* name;
    WORD wStartMs;         // milliseconds into the second at start
    UINT nElapse;
    // How far the first tick's handler moves the clock before it returns.
    uint64_t nBlockFirstTickMs;
    ULONGLONG ullFirstTick;               // tick count of the first WM_TIMER
    std::vector<WORD> expectedPhases;     // wMilliseconds of the local time at the first ticks
    // How long before the turn of the second the ticks fall; 0 keeps them just after it.
    UINT nLeadMs = 0;
};

class AlignedTimerTest : public FrameworkTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(AlignedTimerTest, TicksFallJustAfterTheTurnOfTheSecond)
{
    const AlignCase& c = GetParam();
    // Sets the wall clock to second 7 plus wStartMs milliseconds; the tick count is not changed.
    SYSTEMTIME start{2010, 8, 5, 20, 9, 5, 7, c.wStartMs};
    ASSERT_TRUE(machine.SetLocalTime(start));
    CTestDlg dlg;
    dlg.m_nElapse = c.nElapse;
    dlg.m_bAlign = true;
    dlg.m_nLeadMs = c.nLeadMs;
    // In BlockedTickThenAligned the first tick, at phase 2, blocks for 1300 ms and ends at phase
    // 302 with its next deadline already passed, so the late tick comes at once. Blocking for 1700
    // ms instead ends at phase 702, past the middle of the second, and the tick waits for the next
    // turn.
    dlg.m_nBlockFirstTickMs = c.nBlockFirstTickMs;
    dlg.m_advance = [this](uint64_t ms) { machine.AdvanceMs(ms); };
    dlg.m_onTick = [&c](CTestDlg& d) {
        // Ends on the last expected tick, so m_localTimes holds exactly one entry per expected
        // phase; the stop at 20000 ms only bounds a case whose ticks never come.
        if (d.m_ticks.size() == c.expectedPhases.size()) d.EndDialog(IDOK);
    };
    ui.StopAt(20000);
    dlg.DoModal();
    ASSERT_EQ(dlg.m_localTimes.size(), c.expectedPhases.size());
    EXPECT_EQ(dlg.m_ticks[0].second, c.ullFirstTick);
    std::vector<WORD> phases;
    for (const SYSTEMTIME& st : dlg.m_localTimes) phases.push_back(st.wMilliseconds);
    EXPECT_EQ(phases, c.expectedPhases);
}

// Every tick lands 2 ms past its target. LateInTheSecond: 700 plus a 1000 ms period aims at 1700,
// whose nearest turn is 2000, so the tick count is 1302. ShortPeriodNeverGoesBack: 300 plus 100
// aims at 400, nearer the past turn at 0, yet the tick goes to the next turn at 1000. A 100 ms
// lead moves the target to 100 ms before the turn, so starting 300 ms in gives 602 and phase 902.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignedTimerTest,
    ::testing::Values(
        // The first tick at the turn nearest one period on.
        AlignCase{"EarlyInTheSecond", 300, 1000, 0, 702, {2, 2, 2, 2}},
        AlignCase{"LateInTheSecond", 700, 1000, 0, 1302, {2, 2, 2}},
        AlignCase{"AtTheTurn", 0, 1000, 0, 1002, {2, 2, 2}},
        AlignCase{"WholeSeconds", 300, 3000, 0, 2702, {2, 2, 2}},
        // Other periods: the first tick aligns, the rest follow the period.
        AlignCase{"HalfSecond", 300, 500, 0, 702, {2, 502, 2, 502}},
        AlignCase{"ShortPeriodNeverGoesBack", 300, 100, 0, 702, {2, 102, 202}},
        // A late tick is sent at once, and the next is aligned again.
        AlignCase{"BlockedTickThenAligned", 300, 1000, 1300, 702, {2, 302, 2}},
        // Overdue past the middle of a second: it waits for the next turn.
        AlignCase{"BlockedPastTheMiddle", 300, 1000, 1700, 702, {2, 2, 2}},
        // A lead: the ticks fall that long before the turn.
        AlignCase{"LeadEarlyInTheSecond", 300, 1000, 0, 602, {902, 902, 902}, 100},
        AlignCase{"LeadJustBeforeItsTick", 850, 1000, 0, 1052, {902, 902}, 100},
        AlignCase{"LeadBlockedTickThenAligned", 300, 1000, 1300, 602, {902, 202, 902}, 100}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.name); });

TEST_F(FrameworkTest, AnAlignedTickWaitsForTheTurnWhenTheWallClockWasSetBack)
{
    CTestDlg dlg;
    dlg.m_nElapse = 1000;
    dlg.m_bAlign = true;
    // After the wall clock jumps back to second 7 plus 800 ms, one period on is 8.800, whose
    // nearest turn is 9.000. The second tick therefore comes 1202 ms of tick count after the
    // first, at second 9 phase 2, and not 1000 ms later at phase 800.
    dlg.m_onTick = [this](CTestDlg& d) {
        if (d.m_ticks.size() == 1) {
            // 0.2 s before the turn, the tick count untouched.
            SYSTEMTIME st{2010, 8, 5, 20, 9, 5, 7, 800};
            machine.SetLocalTime(st);
        }
        if (d.m_ticks.size() == 3) d.EndDialog(IDOK);
    };
    dlg.DoModal();
    ASSERT_EQ(dlg.m_localTimes.size(), 3u);
    EXPECT_EQ(dlg.m_localTimes[1].wSecond, 9);
    EXPECT_EQ(dlg.m_localTimes[1].wMilliseconds, 2);
    EXPECT_EQ(dlg.m_ticks[1].second - dlg.m_ticks[0].second, 1000u + 202u);
    EXPECT_EQ(dlg.m_localTimes[2].wMilliseconds, 2);
}

// A tick that ends late in its second and then asks for a longer lead: the
// next tick falls that lead before the very next turn, none is skipped.
TEST_F(FrameworkTest, ALongerLeadMovesTheNextTickWithoutSkippingATurn)
{
    SYSTEMTIME start{2010, 8, 5, 20, 9, 5, 7, 300};
    ASSERT_TRUE(machine.SetLocalTime(start));
    CTestDlg dlg;
    dlg.m_bAlign = true;
    dlg.m_nLeadMs = 100;
    // Tick 1 comes at 7.902. Its handler moves the clock to 8.152 and asks for a 400 ms lead, so
    // tick 2 falls at 8.602, 400 ms before the turn to second 9 plus 2, rather than at 8.902 with
    // the old lead or at 9.602.
    dlg.m_onTick = [this](CTestDlg& d) {
        if (d.m_ticks.size() == 1) {
            machine.AdvanceMs(250);
            EXPECT_TRUE(d.SetTimerLead(1, 400));
        }
        if (d.m_ticks.size() == 3) d.EndDialog(IDOK);
    };
    dlg.DoModal();
    ASSERT_EQ(dlg.m_localTimes.size(), 3u);
    std::vector<std::pair<WORD, WORD>> at;
    for (const SYSTEMTIME& st : dlg.m_localTimes) at.emplace_back(st.wSecond, st.wMilliseconds);
    EXPECT_EQ(at, (std::vector<std::pair<WORD, WORD>>{{7, 902}, {8, 602}, {9, 602}}));
}

TEST_F(FrameworkTest, AligningNeedsARunningTimer)
{
    CTestDlg dlg;
    // Only timer 1 exists, and it is not aligned because m_bAlign is false, so all three calls
    // must fail.
    dlg.m_onTick = [](CTestDlg& d) {
        EXPECT_FALSE(d.AlignTimerToSecond(77));
        // A lead of half a second or more has no turn to fall before.
        EXPECT_FALSE(d.AlignTimerToSecond(1, 500));
        EXPECT_FALSE(d.SetTimerLead(1, 100)) << "the timer is not aligned";
        d.EndDialog(IDOK);
    };
    dlg.DoModal();
}

TEST_F(FrameworkTest, TimersNeedAWindowAndCanBeKilled)
{
    CTestDlg dlg;
    EXPECT_EQ(dlg.SetTimer(7, 100, nullptr), 0u);  // no window yet
    // At 250, after the ticks at 100 and 200, the first KillTimer removes timer 1 and the second
    // finds nothing to remove, so no tick reaches 300.
    ui.At(250, [&] { EXPECT_TRUE(dlg.KillTimer(1)); EXPECT_FALSE(dlg.KillTimer(1)); });
    ui.StopAt(1000);
    dlg.m_nElapse = 100;
    dlg.DoModal();
    EXPECT_EQ(TickTimes(dlg), (std::vector<ULONGLONG>{100, 200}));
}

// --- Device changes ----------------------------------------------------------

TEST_F(FrameworkTest, DeviceBroadcastsArriveAsDeviceChangeMessagesWithinAPass)
{
    CTestDlg dlg;
    ui.At(50, [&] { machine.PostVolumeArrival(0x4); });
    // Both posts are made in one callback and arrive in posting order, as the second and third
    // entries.
    ui.At(420, [&] {
        machine.PostDeviceChange(DBT_DEVNODES_CHANGED, nullptr, 0);
        machine.PostVolumeRemoval(0x4);
    });
    ui.StopAt(1000);
    dlg.DoModal();
    ASSERT_EQ(dlg.m_devices.size(), 3u);
    EXPECT_EQ(dlg.m_devices[0].nEventType, static_cast<UINT>(DBT_DEVICEARRIVAL));
    EXPECT_TRUE(dlg.m_devices[0].bHasData);
    EXPECT_EQ(dlg.m_devices[0].dwDeviceType, static_cast<DWORD>(DBT_DEVTYP_VOLUME));
    // The unit mask comes through from the volume record unchanged.
    EXPECT_EQ(dlg.m_devices[0].dwUnitMask, 0x4u);
    EXPECT_EQ(dlg.m_devices[1].nEventType, static_cast<UINT>(DBT_DEVNODES_CHANGED));
    EXPECT_FALSE(dlg.m_devices[1].bHasData);  // dwData is 0 without a record
    EXPECT_EQ(dlg.m_devices[2].nEventType, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    // Seen promptly although the only timer is a second away.
    EXPECT_LE(dlg.m_devices[0].ullTick, 50u + fw::kMaxWaitMs);
    EXPECT_LE(dlg.m_devices[2].ullTick, 420u + fw::kMaxWaitMs);
    EXPECT_TRUE(dlg.m_bDeviceResult);  // the default processing accepts
}

// --- Show, hide and the labels -------------------------------------------------

TEST_F(FrameworkTest, TemplateVisibleDialogIsShownAndItsLabelsBlankedByTheExchange)
{
    CTestDlg dlg;
    ui.StopAt(10);
    dlg.DoModal();
    EXPECT_TRUE(ui.EverShown());
    // The template gives the labels the texts first and second, but the exchange during
    // initialization writes the empty members over them, so each label's history holds only one
    // empty text.
    EXPECT_EQ(ui.TextsOf(fwtest::kLabelA), std::vector<std::wstring>{L""});
    EXPECT_EQ(ui.TextsOf(fwtest::kLabelB), std::vector<std::wstring>{L""});
}

TEST_F(FrameworkTest, ADialogThatHidesItselfWhileInitializingIsNeverShown)
{
    CTestDlg dlg;
    // Hiding inside OnInitDialog, before the first show, means the UI never records a Show event.
    dlg.m_bHideAtInit = true;
    dlg.m_nElapse = 100;
    ui.StopAt(1000);
    dlg.DoModal();
    EXPECT_FALSE(ui.EverShown());
    EXPECT_EQ(dlg.m_ticks.size(), 10u);  // hidden, still ticking
}

TEST_F(FrameworkTest, ShowWindowReportsThePreviousStateAndRecordsEachChange)
{
    CTestDlg dlg;
    ui.At(100, [&] {
        // ShowWindow returns the visibility before the call: the first hide finds the dialog
        // visible, while the second hide and the show both find it hidden.
        EXPECT_TRUE(dlg.ShowWindow(SW_HIDE));
        EXPECT_FALSE(dlg.IsWindowVisible());
        EXPECT_FALSE(dlg.ShowWindow(SW_HIDE));
        EXPECT_FALSE(dlg.ShowWindow(SW_SHOW));
    });
    ui.StopAt(200);
    dlg.DoModal();
    std::vector<std::pair<uint64_t, ScriptedUi::Event::Kind>> shows;
    // History records only real changes, so the repeated hide adds no event.
    for (const auto& e : ui.History())
        if (e.kind != ScriptedUi::Event::Text) shows.emplace_back(e.ms, e.kind);
    EXPECT_EQ(shows, (std::vector<std::pair<uint64_t, ScriptedUi::Event::Kind>>{
                         {0, ScriptedUi::Event::Show}, {100, ScriptedUi::Event::Hide}, {100, ScriptedUi::Event::Show}}));
}

// --- Ending the dialog ---------------------------------------------------------

struct EndCase {
    const char* name;
    std::function<void(ScriptedUi&)> script;
    INT_PTR nResult;
    bool bOkRan;
};

class DialogEndTest : public FrameworkTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DialogEndTest, EndsWithTheResultOfItsCause)
{
    CTestDlg dlg;
    // The stop at 5000 ms only bounds the run; each script's cause ends the loop at 300. Only
    // Enter runs the OnOK override that sets m_bOkRan, while Escape, the close box, the quit
    // request and the stop all end with IDCANCEL.
    ui.StopAt(5000);
    GetParam().script(ui);
    EXPECT_EQ(dlg.DoModal(), GetParam().nResult);
    EXPECT_EQ(dlg.m_bOkRan, GetParam().bOkRan);
    EXPECT_EQ(ui.Now(), 300u);  // at the moment of the cause, not at the stop time
    EXPECT_FALSE(ui.Created());  // the window is gone after DoModal
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DialogEndTest,
    ::testing::Values(EndCase{"Enter", [](ScriptedUi& u) { u.KeyAt(300, '\r'); }, IDOK, true},
                      EndCase{"Escape", [](ScriptedUi& u) { u.KeyAt(300, 27); }, IDCANCEL, false},
                      EndCase{"CloseBox", [](ScriptedUi& u) { u.CloseAt(300); }, IDCANCEL, false},
                      EndCase{"QuitSignal", [](ScriptedUi& u) { u.At(300, [] { fw::RaiseQuitRequest(); }); },
                              IDCANCEL, false},
                      EndCase{"StopTime", [](ScriptedUi& u) { u.StopAt(300); }, IDCANCEL, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(FrameworkTest, OkReadsTheLabelsBackIntoTheMembers)
{
    CTestDlg dlg;
    // SetDlgItemText changes only the label, and m_strA keeps its old text until Enter runs OnOK,
    // whose exchange copies the label back into it.
    ui.At(100, [&] { dlg.SetDlgItemText(fwtest::kLabelA, L"typed"); });
    ui.KeyAt(200, '\r');
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strA, L"typed");
}

TEST_F(FrameworkTest, OtherKeysGoToTheKeyHookAndTheUserSignalToItsHook)
{
    std::vector<int> keys;
    int nUserSignals = 0;
    fw::SetKeyHook([&](int k) { keys.push_back(k); });
    fw::SetUserSignalHook([&] { ++nUserSignals; });
    CTestDlg dlg;
    // A key other than Enter or Escape goes only to the key hook and leaves the dialog running
    // until the stop at 400.
    ui.KeyAt(100, 'u');
    ui.At(200, [] { fw::RaiseUserSignal(); });
    ui.StopAt(400);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(ui.Now(), 400u);
    EXPECT_EQ(keys, std::vector<int>{'u'});
    EXPECT_EQ(nUserSignals, 1);
    // The fixture's destructor clears only the key hook, and this hook captures a local counter,
    // so the test clears it itself.
    fw::SetUserSignalHook(nullptr);
}

TEST_F(FrameworkTest, ADialogWithoutTemplateOrUiFailsAtOnce)
{
    CDialog missing(9999);
    // No template is registered under 9999, so DoModal returns -1 without entering the loop.
    EXPECT_EQ(missing.DoModal(), -1);
    // With no UI installed, even the registered test template fails the same way; the fixture's
    // later SetUi(nullptr) changes nothing.
    fw::SetUi(nullptr);
    CTestDlg dlg;
    EXPECT_EQ(dlg.DoModal(), -1);
}

// --- Text ----------------------------------------------------------------------

// --- Notices -----------------------------------------------------------------

TEST_F(FrameworkTest, NoticesGoToTheRunningWindowAndToStandardErrorWithoutOne)
{
    CTestDlg dlg;
    dlg.m_nElapse = 100;
    dlg.m_onTick = [](CTestDlg& d) {
        d.m_strA = L"clock";
        d.m_strB = L"status";
        d.UpdateData(FALSE);
        // Only the notice raised while the dialog runs goes to the scripted UI. The notices before
        // and after it have no window, so they become lines of standard error with the DORV:
        // prefix.
        if (d.m_ticks.size() == 2) fw::ShowNotice(L"while shown");
        if (d.m_ticks.size() == 3) d.EndDialog(IDOK);
    };
    ::testing::internal::CaptureStderr();
    fw::ShowNotice(L"before the window");
    dlg.DoModal();
    fw::ShowNotice(L"after the window");
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "DORV: before the window\nDORV: after the window\n");
    EXPECT_EQ(ui.Notices(), std::vector<std::wstring>{L"while shown"});
    // The labels keep their texts.
    EXPECT_EQ(ui.Text(fwtest::kLabelA), L"clock");
    EXPECT_EQ(ui.Text(fwtest::kLabelB), L"status");
    // Three ticks set kLabelB to status, yet its history shows that text only once after the
    // initial empty text, so setting an unchanged text adds no entry.
    EXPECT_EQ(ui.TextsOf(fwtest::kLabelB), (std::vector<std::wstring>{L"", L"status"}));
}

TEST(CStringTest, FormatFollowsWindowsWidePrintf)
{
    CString s;
    // In these wide Format strings %s takes a wide string, as in Windows wide printf, and %ls does
    // the same.
    s.Format(L"Send Data: %04d/%02d/%02d, %s", 2010, 8, 20, L"Succeed");
    EXPECT_EQ(s, L"Send Data: 2010/08/20, Succeed");
    s.Format(L"EventType: %X\r\n", 0x8004u);
    EXPECT_EQ(s, L"EventType: 8004\r\n");
    // %4d pads 7 on the left to width 4, %-5s pads ab on the right to width 5, and %% gives one
    // percent sign.
    s.Format(L"%4d|%-5s|%c|%%|%ls", 7, L"ab", L'z', L"wide");
    EXPECT_EQ(s, L"   7|ab   |z|%|wide");
    // Past the first buffer: every character, and nothing from beyond it.
    std::wstring longText(3000, L'x');
    s.Format(L"[%s]", longText.c_str());
    EXPECT_EQ(s, CString((L"[" + longText + L"]").c_str()));
}

TEST(CStringTest, SearchAndSlices)
{
    CString s(L"C:\\dir.v2\\Cam.HLP");
    // Indices count from 0 and each backslash is a single character, so the dots sit at 6 and 13
    // and the extension starts at 14.
    EXPECT_EQ(s.ReverseFind(L'.'), 13);
    EXPECT_EQ(s.Find(L'.'), 6);
    EXPECT_EQ(s.ReverseFind(L'#'), -1);
    EXPECT_EQ(s.Left(13), L"C:\\dir.v2\\Cam");
    EXPECT_EQ(s.Mid(14), L"HLP");
    // Out-of-range arguments give an empty string, both for a start past the end and for a
    // negative count.
    EXPECT_EQ(s.Mid(99), L"");
    EXPECT_EQ(s.Left(-1), L"");
}

// --- The application object ------------------------------------------------------

struct PathCase {
    const wchar_t* pszModule;
    const wchar_t* pszHelp;
    // The file name alone with .INI in place of its last extension, and no directory.
    const wchar_t* pszProfile;
};

class AppPathTest : public FrameworkTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AppPathTest, HelpPathReplacesOrAddsTheExtension)
{
    // Only the last dot in the file name counts. The dots in dir.v2 and b.c belong to directories,
    // so Cam gains .HLP, and DORV.bin.exe loses only .exe.
    machine.SetModuleFileName(GetParam().pszModule);
    CWinApp app;
    app.SetCurrentHandles();
    EXPECT_STREQ(app.m_pszHelpFilePath, GetParam().pszHelp);
    EXPECT_STREQ(app.m_pszProfileName, GetParam().pszProfile);
    EXPECT_EQ(AfxGetApp(), &app);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, AppPathTest,
    ::testing::Values(PathCase{L"C:\\Apps\\Cam.exe", L"C:\\Apps\\Cam.HLP", L"Cam.INI"},
                      PathCase{L"/opt/dorv/DORV", L"/opt/dorv/DORV.HLP", L"DORV.INI"},
                      PathCase{L"C:\\dir.v2\\Cam", L"C:\\dir.v2\\Cam.HLP", L"Cam.INI"},
                      PathCase{L"/a/b.c/DORV.bin.exe", L"/a/b.c/DORV.bin.HLP", L"DORV.bin.INI"}));

class ProfileTest : public FrameworkTest {
protected:
    ProfileTest()
    {
        // The object's address and the test name keep each test's directory apart, so no test
        // reads another's file.
        dir = std::filesystem::temp_directory_path() /
              ("dorv-fw-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        ini = dir / "app.ini";
    }
    ~ProfileTest() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
        // Clears any override a test set, so it cannot reach a later test.
        fw::SetProfileOverride(L"");
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the test reads it.
    void Write(const std::string& text) { std::ofstream(ini) << text; }

    std::filesystem::path dir, ini;
};

TEST_F(ProfileTest, ReadsTheProfileFileWithDefaultsForWhatIsMissing)
{
    Write("[AppConfig]\nShow=0\nSendDateTimeCycle=500\nVID=ACME\n");
    CWinApp app;
    free(const_cast<wchar_t*>(app.m_pszProfileName));
    // Points the app at the test's file by its full path.
    app.m_pszProfileName = _wcsdup(ini.wstring().c_str());
    EXPECT_EQ(app.GetProfileInt(L"AppConfig", L"Show", 1), 0u);
    EXPECT_EQ(app.GetProfileInt(L"AppConfig", L"SendDateTimeCycle", 1000), 500u);
    // A key missing from the file yields its default, and a missing section with no default given
    // yields the empty string.
    EXPECT_EQ(app.GetProfileInt(L"AppConfig", L"Missing", 42), 42u);
    EXPECT_EQ(app.GetProfileString(L"AppConfig", L"VID", L"DORV"), L"ACME");
    EXPECT_EQ(app.GetProfileString(L"AppConfig", L"PID", L"Video Camera"), L"Video Camera");
    EXPECT_EQ(app.GetProfileString(L"Other", L"VID"), L"");
}

TEST_F(ProfileTest, TextValuesAreCutAt4095Characters)
{
    // A 5000-character value is read back as its first 4095 characters.
    Write("[AppConfig]\nPID=" + std::string(5000, 'p') + "\n");
    CWinApp app;
    app.m_pszProfileName = _wcsdup(ini.wstring().c_str());
    EXPECT_EQ(app.GetProfileString(L"AppConfig", L"PID", L"").GetLength(), 4095);
}

TEST_F(ProfileTest, WithoutAProfileNameTheDefaultsApply)
{
    CWinApp app;
    // SetCurrentHandles is never called here, so the app has no profile name and every read
    // returns its default.
    EXPECT_EQ(app.GetProfileInt(L"AppConfig", L"Show", 3), 3u);
    EXPECT_EQ(app.GetProfileString(L"AppConfig", L"VID", L"DORV"), L"DORV");
}

TEST_F(ProfileTest, TheConfigOverrideReplacesTheProfileNameWhenTheDialogStarts)
{
    CWinApp app;
    app.m_pszProfileName = _wcsdup(L"computed.ini");
    fw::SetProfileOverride(ini.wstring());
    CTestDlg dlg;
    ui.StopAt(10);
    // The override is applied only when DoModal starts the dialog, and it replaces computed.ini
    // with the test file's path.
    dlg.DoModal();
    EXPECT_EQ(std::wstring(app.m_pszProfileName), ini.wstring());
}

}  // namespace
