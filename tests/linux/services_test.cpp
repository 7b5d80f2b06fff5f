/*
 * Exercises the Linux backend through the sys:: forwarders, checking clocks, profile reads, the
 * module path, tracing driven by DORV_TRACE, message boxes, events, mutexes, threads and handle
 * checks against Windows-style return values and GetLastError codes. Each fixture test installs a
 * fresh LinuxBackend and puts the previous backend back afterwards, so no test leaks its backend
 * into the next. The last group forks children that install a seccomp filter refusing adjtimex
 * calls, to check that the clock report tells a refused query apart from an answer.
 */
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "linuxbackend.h"
#include "textconv.h"

namespace {

namespace fs = std::filesystem;

// Installs a Linux backend for the sys:: forwarders during one test.
class LinuxServices : public ::testing::Test {
protected:
    // Install hands back the backend it replaces; keeping it lets TearDown restore exactly that
    // one.
    void SetUp() override { m_previous = sys::Install(&m_machine); }
    void TearDown() override { sys::Install(m_previous); }

    // Owned by the fixture, so it outlives every sys:: call a test makes while it is installed.
    linuxsys::LinuxBackend m_machine;
    sys::Backend* m_previous = nullptr;
};

TEST_F(LinuxServices, LocalTimeAgreesWithTheCLibrary)
{
    SYSTEMTIME st {};
    std::time_t before = 0, after = 0;
    // Retry across a second boundary so both views describe the same second.
    // The precise clock on both sides: time() may read a coarse clock that
    // lags a few milliseconds behind and so misses a boundary just crossed.
    const auto now = [] {
        timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::time_t>(ts.tv_sec);
    };
    // Five tries at most; if each one straddles a second boundary, the assertion below fails
    // instead of comparing two different seconds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        before = now();
        sys::GetLocalTime(&st);
        after = now();
        if (before == after) break;
    }
    ASSERT_EQ(before, after);
    std::tm tm {};
    ::localtime_r(&before, &tm);
    EXPECT_EQ(st.wYear, tm.tm_year + 1900);
    EXPECT_EQ(st.wMonth, tm.tm_mon + 1);
    EXPECT_EQ(st.wDay, tm.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, tm.tm_wday);
    EXPECT_EQ(st.wHour, tm.tm_hour);
    EXPECT_EQ(st.wMinute, tm.tm_min);
    // tm_sec can read 60 during a leap second, so the expected value is clamped to 59.
    EXPECT_EQ(st.wSecond, std::min(tm.tm_sec, 59));
    EXPECT_LT(st.wMilliseconds, 1000);
}

TEST_F(LinuxServices, TickCountNeverGoesBackAndFollowsSleep)
{
    const ULONGLONG start = sys::GetTickCount64();
    sys::Sleep(20);
    const ULONGLONG end = sys::GetTickCount64();
    // Only a lower bound is checked: Sleep may overrun, but the tick count must advance by at
    // least the 20 ms slept.
    EXPECT_GE(end, start + 20);
}

TEST_F(LinuxServices, ProfileReadsGoThroughTheBackend)
{
    const fs::path dir = fs::temp_directory_path() / ("dorv-svc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path ini = dir / "Cam.ini";
    // Show=abc is not a number, and the test expects 0 for it rather than the default 1; the PID
    // value is quoted, and the quotes are expected to be stripped.
    std::ofstream(ini) << "[AppConfig]\nShow=abc\nSendDateTimeCycle=500\nPID=\"Pen Cam\"\n";
    const std::wstring path = textconv::FromUtf8(ini.string());

    EXPECT_EQ(sys::GetPrivateProfileIntW(L"AppConfig", L"Show", 1, path.c_str()), 0u);
    // Section and key names match regardless of case.
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"appconfig", L"SENDDATETIMECYCLE", 1000, path.c_str()), 500u);
    wchar_t text[4096];
    // The count excludes the terminator: the unquoted text "Pen Cam" has 7 characters.
    EXPECT_EQ(sys::GetPrivateProfileStringW(L"AppConfig", L"PID", L"Video Camera", text, 4096, path.c_str()), 7u);
    EXPECT_STREQ(text, L"Pen Cam");
    // An absent key copies the default, "DORV", so the count is 4.
    EXPECT_EQ(sys::GetPrivateProfileStringW(L"AppConfig", L"VID", L"DORV", text, 4096, path.c_str()), 4u);
    EXPECT_STREQ(text, L"DORV");

    const std::wstring missing = textconv::FromUtf8((dir / "none.ini").string());
    // A missing file yields the default and leaves ERROR_FILE_NOT_FOUND as the last error.
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"AppConfig", L"Show", 1, missing.c_str()), 1u);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    fs::remove_all(dir);
}

TEST_F(LinuxServices, ModuleFileNameIsThisProgram)
{
    wchar_t path[MAX_PATH * 4];
    const DWORD n = sys::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    ASSERT_GT(n, 0u);
    // The comparison uses the canonical path of /proc/self/exe, so any symlinks in the
    // executable's path are resolved.
    EXPECT_EQ(textconv::ToUtf8(path), fs::canonical("/proc/self/exe").string());

    wchar_t small[5];
    // A 5-character buffer gets four characters plus a terminator; the return equals the buffer
    // size and the last error is ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(sys::GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(small[4], L'\0');
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), std::wstring(path, 4));
}

TEST_F(LinuxServices, TraceGoesToStandardErrorOnlyWhenAsked)
{
    ::unsetenv("DORV_TRACE");
    ::testing::internal::CaptureStderr();
    // With DORV_TRACE unset, nothing reaches standard error.
    sys::OutputDebugStringW(L"EventType: 8000\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::setenv("DORV_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    sys::OutputDebugStringW(L"EventType: 8000\r\n");
    // The text is passed through unchanged, CR LF included, with nothing added.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "EventType: 8000\r\n");
    ::unsetenv("DORV_TRACE");
}

// A translated errno keeps its call and path in the trace; the exchanges
// themselves only at the second level.
TEST_F(LinuxServices, TraceLevelsSayFailuresThenExchanges)
{
    const struct {
        const char* value;  // null: unset
        bool failures;
        bool exchanges;
    } cases[] = {{nullptr, false, false}, {"1", true, false}, {"2", true, true}, {"yes", false, false}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("DORV_TRACE", c.value, 1);
        else
            ::unsetenv("DORV_TRACE");
        ::testing::internal::CaptureStderr();
        // EIO maps to ERROR_IO_DEVICE at every trace level; only the stderr output differs.
        EXPECT_EQ(linuxsys::ErrorFromErrno("read", "/dev/hidraw9", EIO), static_cast<DWORD>(ERROR_IO_DEVICE));
        const std::string said = ::testing::internal::GetCapturedStderr();
        // A traced failure names the call and the path, followed by a colon and a space.
        EXPECT_EQ(said.find("read /dev/hidraw9: ") != std::string::npos, c.failures) << said;
        EXPECT_EQ(linuxsys::TraceExchanges(), c.exchanges) << (c.value ? c.value : "unset");
    }
    ::unsetenv("DORV_TRACE");
}

TEST_F(LinuxServices, MessageBoxPrintsCaptionAndText)
{
    ::testing::internal::CaptureStderr();
    // The result is IDOK, and the output is the caption, a colon, the text and a newline.
    EXPECT_EQ(sys::MessageBoxW(nullptr, L"Unable to load 'Hid.dll' !!!", L"LumacorUsbLib.dll", MB_ICONWARNING), IDOK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "LumacorUsbLib.dll: Unable to load 'Hid.dll' !!!\n");
}

TEST_F(LinuxServices, UserInterfaceServices)
{
    // A size of 8 covers the structure's two DWORD fields.
    INITCOMMONCONTROLSEX icc {8, ICC_WIN95_CLASSES};
    EXPECT_TRUE(sys::InitCommonControlsEx(&icc));
    EXPECT_EQ(sys::GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(sys::GetSystemMetrics(SM_CYICON), 32);
    // Hooks() reports which backend is installed.
    EXPECT_STREQ(sys::Hooks().Name(), "linux");
}

TEST_F(LinuxServices, AutoResetEventReleasesOneWaitThenResets)
{
    // Auto-reset (FALSE) and created signalled (TRUE): the first zero-timeout wait consumes the
    // signal, so the second one times out.
    const HANDLE e = sys::CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sys::WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sys::WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(sys::SetEvent(e));
    // ResetEvent clears the signal that SetEvent just raised, so the next wait times out.
    EXPECT_TRUE(sys::ResetEvent(e));
    EXPECT_EQ(sys::WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(sys::CloseHandle(e));
}

TEST_F(LinuxServices, ManualResetEventStaysSignalled)
{
    // Manual reset and initially clear; once set, repeated waits keep succeeding.
    const HANDLE e = sys::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(sys::WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    sys::SetEvent(e);
    EXPECT_EQ(sys::WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(sys::WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    sys::CloseHandle(e);
}

// State shared by the test thread and Worker; value is atomic because the worker writes it while
// the test thread later reads it.
struct Shared {
    HANDLE go;
    std::atomic<int> value{0};
};

// Blocks until go is signalled, then publishes 42; it returns 1 if the wait fails and 7 otherwise.
DWORD WINAPI Worker(LPVOID p)
{
    auto* shared = static_cast<Shared*>(p);
    if (sys::WaitForSingleObject(shared->go, INFINITE) != WAIT_OBJECT_0) return 1;
    shared->value = 42;
    return 7;
}

TEST_F(LinuxServices, ThreadRunsAndCanBeWaitedFor)
{
    Shared shared;
    shared.go = sys::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD id = 0;
    const HANDLE thread = sys::CreateThread(nullptr, 0, Worker, &shared, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // The worker is still blocked on the auto-reset event, so a 20 ms wait on the thread must time
    // out.
    EXPECT_EQ(sys::WaitForSingleObject(thread, 20), WAIT_TIMEOUT);  // still waiting for "go"
    sys::SetEvent(shared.go);
    EXPECT_EQ(sys::WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(shared.value, 42);
    // A finished thread stays signalled, so a later zero-timeout wait still succeeds.
    EXPECT_EQ(sys::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    sys::CloseHandle(thread);
    sys::CloseHandle(shared.go);
}

TEST_F(LinuxServices, BadHandlesFailCleanly)
{
    const HANDLE e = sys::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(sys::CloseHandle(e));
    // The cases are a closed handle, null, INVALID_HANDLE_VALUE and a value that was never issued.
    const HANDLE bad[] = {e, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345)};
    for (HANDLE h : bad) {
        EXPECT_FALSE(sys::CloseHandle(h));
        EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(sys::SetEvent(h));
        EXPECT_EQ(sys::WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_FALSE(sys::ReleaseMutex(h));
    }
    // A handle of the wrong kind is refused too.
    const HANDLE m = sys::CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_FALSE(sys::SetEvent(m));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    sys::CloseHandle(m);
    // A null start routine makes CreateThread return null.
    EXPECT_EQ(sys::CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

}  // namespace

// The clock's state asked through a system-call filter that refuses the
// calls, as a service's sandbox may: the answer says it was refused.
namespace {

// In a child: refuses the listed calls with EPERM, asks, and exits with the
// state's number.
int ClockStateWithRefused(std::initializer_list<long> refused)
{
    // Exit codes: 100 if the filter cannot be set; 10 if unanswered with a reason starting
    // "adjtimex: "; 11 if unanswered otherwise; 12 if answered without non-negative error
    // estimates; otherwise the ClockSync value.
    const pid_t pid = fork();
    if (pid == 0) {
        // The filter first loads the system-call number from seccomp_data.
        std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
        for (long nr : refused) {
            // On a match, the jump falls through to the EPERM return; otherwise it skips one
            // instruction to the next test.
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        }
        // Any call not listed is allowed.
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
        // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process can install a filter;
        // failing either step exits with 100, which the parent reports.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            _exit(100);
        // The backend is built after the filter, so each of its queries passes through it.
        linuxsys::LinuxBackend m;
        const sys::ClockReport report = m.QueryClock();
        const bool errorsTold = report.estErrorUs >= 0 && report.maxErrorUs >= 0;
        if (report.state == sys::ClockSync::Unanswered)
            _exit(report.why.find(L"adjtimex: ") == 0 ? 10 : 11);
        _exit(errorsTold ? static_cast<int>(report.state) : 12);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that did not exit normally, for example one killed by a signal, reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LinuxClock, ARefusedQuestionIsToldApartFromAnAnswer)
{
    const int answered = ClockStateWithRefused({});
    ASSERT_NE(answered, 100) << "no system-call filter can be set here";
    EXPECT_TRUE(answered == static_cast<int>(sys::ClockSync::Synchronized) ||
                answered == static_cast<int>(sys::ClockSync::Unsynchronized))
        << answered;
    // Refusing only adjtimex must give the same state, because clock_adjtime still answers.
    EXPECT_EQ(ClockStateWithRefused({SYS_adjtimex}), answered) << "clock_adjtime answers the same";
    // With both calls refused, the report is unanswered with an "adjtimex: " reason, which the
    // child turns into 10.
    EXPECT_EQ(ClockStateWithRefused({SYS_adjtimex, SYS_clock_adjtime}), 10);
}

}  // namespace
