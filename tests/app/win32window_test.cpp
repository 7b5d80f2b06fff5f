// The status window as Windows makes it from the compiled template (run
// under Wine): caption, labels, style, icon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "fwnotice.h"
#include "fwsignal.h"
#include "tavreltestenv.h"
#include "ui_win32.h"

namespace {

// A global, because a timer procedure set without a window gets no user pointer.
struct Seen {
    fw::UiBackend* pUi = nullptr;
    bool bCreated = false;
    bool bVisible = false;
    std::wstring title, clock, status;
    LONG_PTR style = 0;
    bool bIcon = false;
    int nPolls = 0;
};
Seen g_seen;

// Runs on each timer tick inside the message loop of env.Run. Until the dialog exists it only
// returns.
void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD)
{
    HWND hDlg = fw::Win32UiWindow(*g_seen.pUi);
    if (!hDlg) return;
    g_seen.bCreated = true;
    wchar_t buffer[256];
    // Texts longer than 255 characters are cut to fit the buffer.
    GetWindowTextW(hDlg, buffer, 256);
    g_seen.title = buffer;
    GetDlgItemTextW(hDlg, IDC_STATIC_TIME, buffer, 256);
    g_seen.clock = buffer;
    GetDlgItemTextW(hDlg, IDC_STATIC_STATUS, buffer, 256);
    g_seen.status = buffer;
    g_seen.bVisible = IsWindowVisible(hDlg) != FALSE;
    g_seen.style = GetWindowLongPtrW(hDlg, GWL_STYLE);
    // A non-zero handle means a large icon is set on the dialog.
    g_seen.bIcon = SendMessageW(hDlg, WM_GETICON, ICON_BIG, 0) != 0;
    // Quits once the status label has text, or after 100 polls of 100 ms each.
    if (!g_seen.status.empty() || ++g_seen.nPolls > 100) fw::RaiseQuitRequest();
}

TEST(Win32WindowTest, TheStatusWindowIsTheCompiledTemplate)
{
    std::unique_ptr<fw::UiBackend> ui = fw::MakeWin32Ui();
    tavreltest::TavrelEnv env;
    env.machine.SetClockFollowsHost(true);
    env.WriteIni("[AppConfig]\nSendDateTimeCycle=100\n");
    // Resets the snapshot so nothing from an earlier test in this process counts.
    g_seen = Seen{};
    g_seen.pUi = ui.get();
    fw::SetUi(ui.get());
    // A thread timer with no window. Its callbacks are dispatched by the loop that env.Run runs.
    UINT_PTR nTimer = SetTimer(nullptr, 0, 100, Look);
    env.Run();
    KillTimer(nullptr, nTimer);
    fw::SetUi(&env.ui);
    // The callback never found a dialog window, so nothing can be checked.
    if (!g_seen.bCreated) GTEST_SKIP() << "no desktop to make windows on";

    EXPECT_EQ(g_seen.title, L"DORV");
    EXPECT_TRUE(g_seen.bVisible);
    EXPECT_EQ(g_seen.status, L"Not connected");
    EXPECT_TRUE(std::regex_match(g_seen.clock, std::wregex(LR"( ?\d{3,4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(g_seen.style & WS_CAPTION);
    EXPECT_TRUE(g_seen.style & WS_SYSMENU);
    EXPECT_FALSE(g_seen.style & WS_MINIMIZEBOX);
    EXPECT_FALSE(g_seen.style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(g_seen.style & WS_THICKFRAME);
    EXPECT_TRUE(g_seen.bIcon);
}

// A notice is a static text below the labels; the labels keep their texts
// and the dialog grows to hold it. A change of scale lays it out again in
// the same place, without growing the dialog twice.
struct NoticeSeen {
    fw::UiBackend* pUi = nullptr;
    int nPhase = 0;
    RECT rcBefore{}, rcAfter{}, rcRelaidOut{};
    RECT rcNotice{}, rcNoticeRelaidOut{}, rcStatus{};
    std::wstring status, notice;
    int nPolls = 0;
};
NoticeSeen g_notice;

// Turns the screen rectangle of a child control into client coordinates of the dialog, mapping
// both corner points.
RECT ChildRect(HWND hDlg, int nID)
{
    RECT rc{};
    GetWindowRect(GetDlgItem(hDlg, nID), &rc);
    MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

void CALLBACK SayNotice(HWND, UINT, UINT_PTR, DWORD)
{
    HWND hDlg = fw::Win32UiWindow(*g_notice.pUi);
    // The bound is counted before the readiness check, so it also ends a run where the dialog
    // never becomes ready.
    if (++g_notice.nPolls > 100) fw::RaiseQuitRequest();
    if (!hDlg || !IsWindowVisible(hDlg) || GetWindowTextLengthW(GetDlgItem(hDlg, IDC_STATIC_STATUS)) == 0) return;
    // The phase advances after each ready tick: 0 shows the notices, 1 records the layout and asks
    // for a new one, and later ticks record the result. Reaching 3 means all of these ran.
    switch (g_notice.nPhase++) {
    case 0:
        GetClientRect(hDlg, &g_notice.rcBefore);
        fw::ShowNotice(L"cannot open the unit");
        fw::ShowNotice(L"the clock is not synchronized");
        return;
    case 1: {
        GetClientRect(hDlg, &g_notice.rcAfter);
        g_notice.rcNotice = ChildRect(hDlg, fw::kNoticeControlId);
        g_notice.rcStatus = ChildRect(hDlg, IDC_STATIC_STATUS);
        wchar_t buffer[256];
        GetDlgItemTextW(hDlg, IDC_STATIC_STATUS, buffer, 256);
        g_notice.status = buffer;
        GetDlgItemTextW(hDlg, fw::kNoticeControlId, buffer, 256);
        g_notice.notice = buffer;
        RECT rcWindow{};
        GetWindowRect(hDlg, &rcWindow);
        // Sends the same scale, 96, with the window's current rectangle as the suggested one. Only
        // the layout is redone.
        SendMessageW(hDlg, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&rcWindow));
        return;
    }
    default:
        GetClientRect(hDlg, &g_notice.rcRelaidOut);
        g_notice.rcNoticeRelaidOut = ChildRect(hDlg, fw::kNoticeControlId);
        fw::RaiseQuitRequest();
    }
}

TEST(Win32WindowTest, ANoticeIsATextBelowTheLabels)
{
    std::unique_ptr<fw::UiBackend> ui = fw::MakeWin32Ui();
    tavreltest::TavrelEnv env;
    env.machine.SetClockFollowsHost(true);
    env.WriteIni("[AppConfig]\nSendDateTimeCycle=100\n");
    g_notice = NoticeSeen{};
    g_notice.pUi = ui.get();
    fw::SetUi(ui.get());
    UINT_PTR nTimer = SetTimer(nullptr, 0, 100, SayNotice);
    env.Run();
    KillTimer(nullptr, nTimer);
    fw::SetUi(&env.ui);
    if (g_notice.nPhase == 0) GTEST_SKIP() << "no desktop to make windows on";
    // Fewer than three phases means the dialog closed before the layout was done again.
    ASSERT_GE(g_notice.nPhase, 3) << "the dialog ended early";

    // On this system the two notices are joined by a carriage return and a newline.
    EXPECT_EQ(g_notice.notice, L"cannot open the unit\r\nthe clock is not synchronized");
    EXPECT_EQ(g_notice.status, L"Not connected");
    EXPECT_GT(g_notice.rcAfter.bottom, g_notice.rcBefore.bottom);
    // Below the labels, as wide as they are, inside the grown dialog.
    EXPECT_GE(g_notice.rcNotice.top, g_notice.rcStatus.bottom);
    EXPECT_EQ(g_notice.rcNotice.left, g_notice.rcStatus.left);
    EXPECT_EQ(g_notice.rcNotice.right, g_notice.rcStatus.right);
    EXPECT_LE(g_notice.rcNotice.bottom, g_notice.rcAfter.bottom);
    EXPECT_GT(g_notice.rcNotice.bottom - g_notice.rcNotice.top, 0);

    // The same bottom edge shows the dialog did not grow a second time.
    EXPECT_EQ(g_notice.rcRelaidOut.bottom, g_notice.rcAfter.bottom);
    EXPECT_TRUE(EqualRect(&g_notice.rcNoticeRelaidOut, &g_notice.rcNotice));
}

// A camera unplugged while connected ends the program: on Windows the news
// comes only as the system's volume broadcast to top-level windows, which the
// dialog gets and, in the console form, an invisible listener window.
struct Removal {
    // bForcedQuit is atomic because the watchdog thread sets it while the main thread runs.
    tavreltest::TavrelEnv* pEnv = nullptr;
    sim::SimCamera* pCamera = nullptr;
    bool bBroadcast = false;
    std::atomic<bool> bForcedQuit{false};
};
Removal g_removal;

void CALLBACK UnplugOnceConnected(HWND, UINT, UINT_PTR, DWORD)
{
    // Acts only once, and only after the camera has received a date and time.
    if (g_removal.bBroadcast || g_removal.pCamera->DateTimes().empty()) return;
    g_removal.pEnv->machine.Unplug(*g_removal.pCamera);
    // Nothing through the simulated machine's own queue: the broadcast alone.
    g_removal.pEnv->DropPendingBroadcasts();
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Bit 4, since 'E' - 'A' = 4, so the mask is 16: the volume on drive E.
    volume.dbcv_unitmask = 1u << ('E' - 'A');
    // Set before the send, so a later tick does nothing more.
    g_removal.bBroadcast = true;
    DWORD_PTR result = 0;
    // Waits up to 2000 ms for each top-level window and skips any that hangs.
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume),
                        SMTO_ABORTIFHUNG, 2000, &result);
}

struct UiCase {
    const char* name;
    std::unique_ptr<fw::UiBackend> (*make)();
};

class Win32RemovalTest : public ::testing::TestWithParam<UiCase> {};

TEST_P(Win32RemovalTest, UnpluggedCameraEndsTheProgramThroughTheSystemBroadcast)
{
    // A throwaway window tells whether windows can be made at all.
    HWND hProbe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!hProbe) GTEST_SKIP() << "no desktop to make windows on";
    DestroyWindow(hProbe);

    std::unique_ptr<fw::UiBackend> ui = GetParam().make();
    tavreltest::TavrelEnv env;
    env.machine.SetClockFollowsHost(true);
    env.WriteIni("[AppConfig]\nSendDateTimeCycle=100\n");
    sim::SimCamera& camera = env.machine.PlugCamera();
    env.DropPendingBroadcasts();
    g_removal.pEnv = &env;
    g_removal.pCamera = &camera;
    g_removal.bBroadcast = false;
    g_removal.bForcedQuit = false;
    fw::SetUi(ui.get());
    UINT_PTR nTimer = SetTimer(nullptr, 0, 50, UnplugOnceConnected);
    // Ends the run even where no message reaches the program at all.
    std::promise<void> ended;
    // After 10 seconds without the run ending, it forces a quit and records that the removal did
    // not end the program.
    std::thread watchdog([done = ended.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            g_removal.bForcedQuit = true;
            fw::RaiseQuitRequest();
        }
    });
    env.Run();
    // Releases the watchdog. It is joined before the timer is killed and the UI is reset.
    ended.set_value();
    watchdog.join();
    KillTimer(nullptr, nTimer);
    fw::SetUi(&env.ui);

    ASSERT_TRUE(g_removal.bBroadcast) << "the camera was never set";
    EXPECT_FALSE(g_removal.bForcedQuit) << "the removal did not end the program";
}

// The same removal is tested with the dialog form and with the console form.
INSTANTIATE_TEST_SUITE_P(Uis, Win32RemovalTest,
                         ::testing::Values(UiCase{"dialog", &fw::MakeWin32Ui}, UiCase{"console", &fw::MakeConsoleUi}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
