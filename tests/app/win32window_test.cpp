// The status window as Windows makes it from the compiled template (run
// under Wine): caption, labels, style, icon.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tavreltestenv.h"

namespace {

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

void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD)
{
    HWND hDlg = fw::Win32UiWindow(*g_seen.pUi);
    if (!hDlg) return;
    g_seen.bCreated = true;
    wchar_t buffer[256];
    GetWindowTextW(hDlg, buffer, 256);
    g_seen.title = buffer;
    GetDlgItemTextW(hDlg, IDC_STATIC_TIME, buffer, 256);
    g_seen.clock = buffer;
    GetDlgItemTextW(hDlg, IDC_STATIC_STATUS, buffer, 256);
    g_seen.status = buffer;
    g_seen.bVisible = IsWindowVisible(hDlg) != FALSE;
    g_seen.style = GetWindowLongPtrW(hDlg, GWL_STYLE);
    g_seen.bIcon = SendMessageW(hDlg, WM_GETICON, ICON_BIG, 0) != 0;
    if (!g_seen.status.empty() || ++g_seen.nPolls > 100) fw::RaiseQuitRequest();
}

TEST(Win32WindowTest, TheStatusWindowIsTheCompiledTemplate)
{
    std::unique_ptr<fw::UiBackend> ui = fw::MakeWin32Ui();
    tavreltest::TavrelEnv env;
    env.machine.SetClockFollowsHost(true);
    env.WriteIni("[AppConfig]\nSendDateTimeCycle=100\n");
    g_seen = Seen{};
    g_seen.pUi = ui.get();
    fw::SetUi(ui.get());
    UINT_PTR nTimer = SetTimer(nullptr, 0, 100, Look);
    env.Run();
    KillTimer(nullptr, nTimer);
    fw::SetUi(&env.ui);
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

}  // namespace
