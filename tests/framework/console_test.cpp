// The console UI with its output going to a file (not a terminal): one line
// per pass in which a label changed, nothing while hidden.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "afxwin.h"
#include "fwnotice.h"
#include "fwtestdlg.h"
#include "fwuibackend.h"
#include "simmachine.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ConsoleCase {
    const char* name;
    bool bHidden;
    std::vector<std::string> expected;
};

class ConsoleUiTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleUiTest, PrintsOneLinePerChangeWhileVisible)
{
    sim::SimMachine machine;
    machine.SetClockFollowsHost(true);  // the console waits in real time
    sim::ScopedMachine scoped(machine);
    std::unique_ptr<fw::UiBackend> ui = fw::MakeConsoleUi();
    fw::SetUi(ui.get());

    fwtest::CTestDlg dlg;
    dlg.m_nElapse = 10;
    dlg.m_bHideAtInit = GetParam().bHidden;
    dlg.m_onTick = [](fwtest::CTestDlg& d) {
        size_t n = d.m_ticks.size();
        // Ticks 1 and 2 change a label, tick 3 changes nothing, tick 4 ends.
        if (n <= 2) {
            d.m_strA.Format(L"tick %u", static_cast<unsigned>(n));
            d.m_strB = L"état";
        }
        if (n == 4) d.EndDialog(IDOK);
        d.UpdateData(FALSE);
    };
    ::testing::internal::CaptureStdout();
    dlg.DoModal();
    std::string out = ::testing::internal::GetCapturedStdout();
    fw::SetUi(nullptr);
    EXPECT_EQ(Lines(out), GetParam().expected) << out;
}

// Shown or hidden, a notice is a line of standard error, and the labels'
// lines on standard output are not touched by it.
TEST_P(ConsoleUiTest, NoticesAreLinesOfStandardError)
{
    sim::SimMachine machine;
    machine.SetClockFollowsHost(true);
    sim::ScopedMachine scoped(machine);
    std::unique_ptr<fw::UiBackend> ui = fw::MakeConsoleUi();
    fw::SetUi(ui.get());

    fwtest::CTestDlg dlg;
    dlg.m_nElapse = 10;
    dlg.m_bHideAtInit = GetParam().bHidden;
    dlg.m_onTick = [](fwtest::CTestDlg& d) {
        size_t n = d.m_ticks.size();
        if (n <= 2) {
            d.m_strA.Format(L"tick %u", static_cast<unsigned>(n));
            d.m_strB = L"\u00e9tat";
        }
        if (n == 1) fw::ShowNotice(L"cannot open: \u00e9");
        if (n == 4) d.EndDialog(IDOK);
        d.UpdateData(FALSE);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    dlg.DoModal();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    fw::SetUi(nullptr);
    EXPECT_EQ(err, "DORV: cannot open: \xC3\xA9\n");
    EXPECT_EQ(Lines(out), GetParam().expected) << out;
}

#if !defined(_WIN32)
// The dev:ino form of JOURNAL_STREAM for descriptor `fd`.
std::string StreamId(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Under systemd, a line on the journal's stream carries its priority (status
// lines information, notices warning); a stream that is not the journal's
// stays plain.
TEST(ConsoleJournalTest, LinesToTheJournalCarryTheirPriority)
{
    sim::SimMachine machine;
    machine.SetClockFollowsHost(true);
    sim::ScopedMachine scoped(machine);
    std::unique_ptr<fw::UiBackend> ui = fw::MakeConsoleUi();
    fw::SetUi(ui.get());

    fwtest::CTestDlg dlg;
    dlg.m_nElapse = 10;
    dlg.m_onTick = [](fwtest::CTestDlg& d) {
        if (d.m_ticks.size() == 1) {
            d.m_strA = L"tick";
            d.m_strB = L"Succeed";
            fw::ShowNotice(L"no access");
        }
        if (d.m_ticks.size() == 3) d.EndDialog(IDOK);
        d.UpdateData(FALSE);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    setenv("JOURNAL_STREAM", StreamId(1).c_str(), 1);  // standard output only
    dlg.DoModal();
    fw::WriteRecordLine(fw::kJournalNotice, L"set");
    setenv("JOURNAL_STREAM", StreamId(2).c_str(), 1);
    fw::WriteRecordLine(fw::kJournalNotice, L"plain");
    fw::ShowNotice(L"again");
    unsetenv("JOURNAL_STREAM");
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    fw::SetUi(nullptr);
    EXPECT_EQ(out, "<6>tick | Succeed\n<5>set\nplain\n");
    EXPECT_EQ(err, "DORV: no access\n<4>DORV: again\n");
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Modes, ConsoleUiTest,
    ::testing::Values(ConsoleCase{"Shown", false, {"tick 1 | \xC3\xA9tat", "tick 2 | \xC3\xA9tat"}},
                      ConsoleCase{"Hidden", true, {}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

}  // namespace
