// The status window as GTK draws it, on an X server of the test's own
// (Xvfb): title, size, both labels at their template places, the icon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "fwnotice.h"
#include "fwsignal.h"
#include "tavreltestenv.h"
#include "ui_gtk.h"
// After the system layer's header, whose TRUE and FALSE glib then keeps.
#include <glib.h>

// The window's name as the X server holds it (xserver_title.cpp).
std::string ServerSideTitle(unsigned long xid);
// Reads the _MOTIF_WM_HINTS property of the window with this id and returns its functions field,
// or -1 when the window has no such hints or the display cannot be opened.
long ServerSideWmFunctions(unsigned long xid);

namespace {

// Starts Xvfb on a free display and points DISPLAY at it; 0 when it cannot.
pid_t StartXvfb()
{
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
               static_cast<char*>(nullptr));
        // Reached only when Xvfb cannot be run. The child's exit closes the write end, so the
        // parent reads an empty display name and returns 0.
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise the read below would never see end
    // of file when Xvfb dies without writing a display.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return 0;
    }
    std::string display;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
    close(fds[0]);
    if (display.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    // Overwrites any DISPLAY already set, so GTK opens this server and never the user's.
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return pid;
}

class GtkWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fw::SetGtkModulePath(DORV_GTK_MODULE_FILE);
        // 0 here makes every window test of the suite skip rather than fail.
        s_xvfb = StartXvfb();
    }
    static void TearDownTestSuite()
    {
        if (s_xvfb > 0) {
            kill(s_xvfb, SIGTERM);
            waitpid(s_xvfb, nullptr, 0);
        }
    }
    static pid_t s_xvfb;
};

pid_t GtkWindowTest::s_xvfb = 0;

TEST_F(GtkWindowTest, TheStatusWindowShowsTitleLabelsAndIcon)
{
    if (s_xvfb <= 0) GTEST_SKIP() << "no X server could be started (Xvfb)";
    std::string why;
    std::unique_ptr<fw::UiBackend> ui = fw::MakeGtkUi(&why);
    // A null backend with an empty message means the module loaded but GTK could not open the
    // display, so the test skips. A message means the module itself failed, and the test fails.
    ASSERT_TRUE(ui || why.empty()) << "the window module of this build did not load: " << why;
    if (!ui) GTEST_SKIP() << "GTK cannot open the display";

    tavreltest::TavrelEnv env;
    env.machine.SetClockFollowsHost(true);
    env.WriteIni("[AppConfig]\nSendDateTimeCycle=100\n");
    // Must come after the environment is built, because its constructor points the framework at
    // the scripted UI.
    fw::SetUi(ui.get());

    struct Seen {
        fw::UiBackend* pUi;
        fw::GtkWindowInfo info;
        std::string serverTitle;
        long nWmFunctions = -1;
        int nPolls = 0;
    } seen{ui.get(), {}, {}, -1, 0};
    // Look once the first ticks have filled the labels, then close like the user.
    g_timeout_add(
        100,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<Seen*>(p);
            s->info = fw::DescribeGtkWindow(*s->pUi);
            // Ready once the window is shown and the clock label, the first one, has text from a
            // tick.
            bool bReady = s->info.bVisible && !s->info.labels.empty() && !s->info.labels[0].text.empty();
            // 100 polls at 100 ms bound the wait to about 10 seconds. After that the test checks
            // whatever it saw.
            if (bReady || ++s->nPolls > 100) {
                // A zero xid means no X window exists, so there is nothing to ask the server
                // about.
                if (s->info.xid) {
                    s->serverTitle = ServerSideTitle(s->info.xid);
                    s->nWmFunctions = ServerSideWmFunctions(s->info.xid);
                }
                // Ends env.Run. Removing the source keeps it from firing again in a later run in
                // this process.
                fw::RaiseQuitRequest();
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &seen);
    env.Run();
    // Later calls to the framework then go to the scripted UI, not to the GTK backend.
    fw::SetUi(&env.ui);

    const fw::GtkWindowInfo& info = seen.info;
    // An assertion, because the checks below read sizes and labels of a window that must exist.
    ASSERT_TRUE(info.bExists);
    EXPECT_TRUE(info.bVisible);
    EXPECT_EQ(info.title, "DORV");
    // The title as the X server holds it, so GTK must have passed it on, not only kept it.
    EXPECT_EQ(seen.serverTitle, "DORV");
    EXPECT_FALSE(info.bResizable);
    // Move and close only: no minimize (8) or maximize (16) box, no resizing (2).
    EXPECT_EQ(seen.nWmFunctions, 4 | 32);
    EXPECT_TRUE(info.bHasIcon);
    // The expected size is the template's dialog units turned into pixels with the window's own
    // base units.
    EXPECT_EQ(info.cxClient, fw::DluToPixelsX(169, info.nBaseX));
    EXPECT_EQ(info.cyClient, fw::DluToPixelsY(43, info.nBaseY));
    EXPECT_GT(info.nBaseX, 0);

    ASSERT_EQ(info.labels.size(), 2u);
    const fw::GtkLabelInfo& clock = info.labels[0];
    const fw::GtkLabelInfo& status = info.labels[1];
    EXPECT_EQ(clock.nID, IDC_STATIC_TIME);
    // An optional leading space, then a year of three or four digits, then two-digit fields.
    EXPECT_TRUE(std::regex_match(clock.text, std::regex(R"( ?\d{3,4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << clock.text;
    EXPECT_EQ(clock.xalign, 0.5f);
    EXPECT_FALSE(clock.bSunken);
    EXPECT_EQ(clock.x, fw::DluToPixelsX(7, info.nBaseX));
    EXPECT_EQ(clock.y, fw::DluToPixelsY(7, info.nBaseY));
    EXPECT_EQ(clock.cx, fw::DluToPixelsX(155, info.nBaseX));
    // Each label must get exactly the size it asked for and show its whole text.
    for (const fw::GtkLabelInfo& l : info.labels) {
        EXPECT_EQ(l.cxAllocated, l.cx) << l.nID;
        EXPECT_EQ(l.cyAllocated, l.cy) << l.nID;
        EXPECT_FALSE(l.bEllipsized) << l.nID << " " << l.text;
    }
    EXPECT_EQ(status.nID, IDC_STATIC_STATUS);
    EXPECT_EQ(status.text, "Not connected");
    EXPECT_EQ(status.xalign, 0.0f);
    EXPECT_TRUE(status.bSunken);
    EXPECT_EQ(status.y, fw::DluToPixelsY(24, info.nBaseY));
    EXPECT_EQ(status.cy, fw::DluToPixelsY(12, info.nBaseY));
}

// A notice appears below the labels, which keep their places and texts;
// the window grows to hold it.
TEST_F(GtkWindowTest, ANoticeIsALineBelowTheLabels)
{
    if (s_xvfb <= 0) GTEST_SKIP() << "no X server could be started (Xvfb)";
    // Without a message, a module that fails to load skips this test as well. The first test is
    // the one that reports it.
    std::unique_ptr<fw::UiBackend> ui = fw::MakeGtkUi();
    if (!ui) GTEST_SKIP() << "GTK cannot open the display";

    tavreltest::TavrelEnv env;
    env.machine.SetClockFollowsHost(true);
    env.WriteIni("[AppConfig]\nSendDateTimeCycle=100\n");
    fw::SetUi(ui.get());

    struct Seen {
        fw::UiBackend* pUi;
        fw::GtkWindowInfo before, after;
        int nPolls = 0;
    } seen{ui.get(), {}, {}, 0};
    g_timeout_add(
        100,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<Seen*>(p);
            fw::GtkWindowInfo info = fw::DescribeGtkWindow(*s->pUi);
            if (s->before.labels.empty()) {
                // Waits until the status label has text before showing any notice.
                if (info.bVisible && !info.labels.empty() && !info.labels[1].text.empty()) {
                    s->before = info;
                    // Two notices in a row. The window shows them as one text joined by a newline.
                    fw::ShowNotice(L"cannot open /dev/sg9: Permission denied");
                    fw::ShowNotice(L"the computer's clock is not synchronized");
                }
            } else {
                // The first tick after the notices records the layout.
                s->after = info;
            }
            if (!s->after.labels.empty() || ++s->nPolls > 100) {
                fw::RaiseQuitRequest();
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &seen);
    env.Run();
    fw::SetUi(&env.ui);

    ASSERT_FALSE(seen.after.labels.empty());
    EXPECT_EQ(seen.before.notice, "");
    EXPECT_EQ(seen.after.notice,
              "cannot open /dev/sg9: Permission denied\nthe computer's clock is not synchronized");
    EXPECT_GT(seen.after.cyClient, seen.before.cyClient);
    ASSERT_EQ(seen.after.labels.size(), 2u);
    EXPECT_EQ(seen.after.labels[1].text, "Not connected");
    // Both labels keep their vertical place and height after the window grows.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen.after.labels[i].y, seen.before.labels[i].y);
        EXPECT_EQ(seen.after.labels[i].cyAllocated, seen.before.labels[i].cyAllocated);
    }
}

// One way the window module can fail to load, with the words its message must contain.
struct ModuleCase {
    const char* name;
    const char* pszContent;  // null: no file at all
    const char* pszReason;   // in the message
};

class GtkModuleLoadTest : public ::testing::TestWithParam<ModuleCase> {
protected:
    // Restores the real module path so tests run after this one load the built module.
    void TearDown() override { fw::SetGtkModulePath(DORV_GTK_MODULE_FILE); }
};

TEST_P(GtkModuleLoadTest, AModuleThatCannotServeGivesNoWindowAndSaysWhy)
{
    const ModuleCase& c = GetParam();
    // The process id keeps test processes running side by side from sharing the file.
    std::string path = "/tmp/dorv-gtk-test-" + std::to_string(getpid()) + ".so";
    if (c.pszContent) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.pszContent, f);
        std::fclose(f);
    }
    fw::SetGtkModulePath(path);
    std::string why;
    std::unique_ptr<fw::UiBackend> ui = fw::MakeGtkUi(&why);
    // Removed right after the load attempt, so the file does not stay behind when an expectation
    // fails.
    std::remove(path.c_str());
    EXPECT_EQ(ui, nullptr);
    // The message must name both the module path and the reason.
    EXPECT_NE(why.find(path), std::string::npos) << why;
    EXPECT_NE(why.find(c.pszReason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, GtkModuleLoadTest,
    ::testing::Values(ModuleCase{"Missing", nullptr, "not installed"},
                      ModuleCase{"NotASharedObject",
                                 "This is a text file, long enough for the loader to read a whole ELF header from it.",
                                 "invalid ELF header"}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

}  // namespace
