// The program's command line, and the built executable run as a process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "dorv_version.h"
#if !defined(_WIN32)
#include "proctest.h"
#endif
#include "startup.h"
#include "textconv.h"

#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
// The programs this test starts take their single-instance lock in a folder
// of this process's own: a copy running elsewhere on the machine (another
// checkout's tests, a user's window) can neither end them nor be ended.
class PrivateLockFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/dorv-startup-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("DORV_LOCK_DIR", pattern, 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};
[[maybe_unused]] const ::testing::Environment* const g_pLockFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateLockFolder);
#endif

struct OptionsCase {
    std::vector<std::string> args;
    bool bOk;
    bool bSimulate, bConsole, bHelp, bVersion;
    std::wstring config;
};

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ParsesTheCommandLine)
{
    const OptionsCase& c = GetParam();
    startup::Options opts;
    std::string error;
    ASSERT_EQ(startup::ParseOptions(c.args, opts, error), c.bOk) << error;
    if (!c.bOk) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(opts.bSimulate, c.bSimulate);
    EXPECT_EQ(opts.bConsole, c.bConsole);
    EXPECT_EQ(opts.bHelp, c.bHelp);
    EXPECT_EQ(opts.bVersion, c.bVersion);
    EXPECT_EQ(opts.configPath, c.config);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OptionsTest,
    ::testing::Values(OptionsCase{{}, true, false, false, false, false, L""},
                      OptionsCase{{"--simulate", "--console"}, true, true, true, false, false, L""},
                      OptionsCase{{"--config", "/tmp/x.ini"}, true, false, false, false, false, L"/tmp/x.ini"},
                      OptionsCase{{"--config=a b.ini", "--help"}, true, false, false, true, false, L"a b.ini"},
                      OptionsCase{{"--version"}, true, false, false, false, true, L""},
                      OptionsCase{{"--config"}, false, false, false, false, false, L""},
                      OptionsCase{{"--config="}, false, false, false, false, false, L""},
                      OptionsCase{{"--simulate", "-x"}, false, false, false, false, false, L""},
                      OptionsCase{{"simulate"}, false, false, false, false, false, L""}));

struct ModeOptionsCase {
    std::vector<std::string> args;
    bool bOk;
    bool bOnce, bList;
    int nWaitSeconds;
};

class ModeOptionsTest : public ::testing::TestWithParam<ModeOptionsCase> {};

TEST_P(ModeOptionsTest, ParsesTheOneShotModes)
{
    const ModeOptionsCase& c = GetParam();
    startup::Options opts;
    std::string error;
    ASSERT_EQ(startup::ParseOptions(c.args, opts, error), c.bOk) << error;
    if (!c.bOk) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(opts.bOnce, c.bOnce);
    EXPECT_EQ(opts.bList, c.bList);
    EXPECT_EQ(opts.nWaitSeconds, c.nWaitSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModeOptionsTest,
    ::testing::Values(ModeOptionsCase{{"--once"}, true, true, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "30", "--simulate"}, true, true, false, 30},
                      ModeOptionsCase{{"--wait=86400", "--once"}, true, true, false, 86400},
                      ModeOptionsCase{{"--list", "--config", "x.ini"}, true, false, true, 0},
                      ModeOptionsCase{{"--once", "--list"}, false, false, false, 0},
                      ModeOptionsCase{{"--wait", "5"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "-1"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "1.5"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "86401"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "99999999999"}, false, false, false, 0},
                      // Leading zeros change nothing; the range still holds.
                      ModeOptionsCase{{"--once", "--wait", "086400"}, true, true, false, 86400},
                      ModeOptionsCase{{"--once", "--wait=000"}, true, true, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "0000000000000000000007"}, true, true, false, 7},
                      ModeOptionsCase{{"--once", "--wait", "086401"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait", "0x10"}, false, false, false, 0},
                      ModeOptionsCase{{"--once", "--wait="}, false, false, false, 0}));

TEST(OptionsDeviceTest, DeviceTakesOneNode)
{
    struct Case {
        std::vector<std::string> args;
        bool bOk;
        std::wstring path;
    } cases[] = {
        {{"--device", "/dev/sg2", "--once"}, true, L"/dev/sg2"},
        {{"--list", "--device=/dev/disk/by-id/usb-x"}, true, L"/dev/disk/by-id/usb-x"},
        {{"--device"}, false, L""},
        {{"--device="}, false, L""},
    };
    for (const Case& c : cases) {
        startup::Options opts;
        std::string error;
        EXPECT_EQ(startup::ParseOptions(c.args, opts, error), c.bOk) << c.args[0];
        EXPECT_EQ(opts.devicePath, c.path);
        EXPECT_EQ(error.empty(), c.bOk) << error;
    }
}

TEST(UsageTest, NamesEveryOptionTheSettingsAndTheDemoKeyButNoAccessCode)
{
    std::string usage = startup::UsageText();
    for (const char* word : {"--simulate", "--console", "--config FILE", "--help", "--version", "Show=1",
                             "SendDateTimeCycle=1000", "PID=Video Camera", "VID=DORV", "AccessCode", "key u", "--once",
                             "--wait SECONDS", "--list", "--device PATH", "AlignToSecond=", "TimeZone=", "AllCameras="})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_EQ(usage.find("Lattice"), std::string::npos);
#if defined(_WIN32)
    EXPECT_EQ(usage.find("SIG"), std::string::npos) << "Windows has no signals to send";
#else
    EXPECT_NE(usage.find("SIGUSR1"), std::string::npos);
#endif
}

TEST(OptionsHiddenTest, HiddenIsAnOptionOfItsOwn)
{
    startup::Options opts;
    std::string error;
    ASSERT_TRUE(startup::ParseOptions({"--console", "--hidden"}, opts, error)) << error;
    EXPECT_TRUE(opts.bHidden);
    EXPECT_TRUE(opts.bConsole);
    EXPECT_NE(startup::UsageText().find("--hidden"), std::string::npos);
    EXPECT_NE(startup::UsageText("dorv").find("Usage: dorv "), std::string::npos);
}

// Where the settings come from: which file is read, given which exist.
struct SettingsCase {
    const char* name;
    std::wstring config, exe, xdg, home;
    std::vector<std::wstring> existing;
    std::wstring expected;  // empty: none, the defaults
    std::string said;       // what --help says this run does
    std::vector<std::wstring> refused = {};  // there, but not to be read
};

class SettingsSearchTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsSearchTest, TheFirstPlaceThatExistsIsRead)
{
    const SettingsCase& c = GetParam();
    startup::SettingsPlaces places;
    places.configOption = c.config;
    places.exePath = c.exe;
    places.installedBinDir = L"/usr/bin";
    places.xdgConfigHome = c.xdg;
    places.home = c.home;
    places.systemFile = L"/etc/dorv/DORV.ini";
    std::vector<std::wstring> asked;
    startup::SettingsSearch search = startup::FindSettings(places, [&](const std::wstring& path) {
        asked.push_back(path);
        startup::FileLook look;
        look.bExists = std::find(c.existing.begin(), c.existing.end(), path) != c.existing.end();
        if (std::find(c.refused.begin(), c.refused.end(), path) != c.refused.end()) {
            look.bExists = true;
            look.refused = "it is a named pipe, not a regular file";
        }
        return look;
    });
    const std::wstring* chosen = search.Chosen();
    EXPECT_EQ(chosen ? *chosen : std::wstring(), c.expected);
    // With none, the run still names a file, never the one in the program's folder.
    ASSERT_NE(search.FileToRead(), nullptr);
    EXPECT_EQ(*search.FileToRead(), chosen ? *chosen : L"/etc/dorv/DORV.ini");
    // The installed program never looks for a file in its own folder.
    for (const std::wstring& path : asked) EXPECT_NE(path, L"/usr/bin/dorv.ini");
    std::string text = startup::SettingsSearchText(search);
    EXPECT_NE(text.find("/etc/dorv/DORV.ini"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + c.said + "\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Places, SettingsSearchTest,
    ::testing::Values(
        SettingsCase{"ConfigWinsEvenWhenMissing", L"/tmp/mine.ini", L"/opt/DORV", L"", L"/home/u",
                     {L"/opt/DORV.ini", L"/etc/dorv/DORV.ini"}, L"/tmp/mine.ini",
                     "This run uses the defaults: /tmp/mine.ini is missing."},
        SettingsCase{"ConfigThatIsThere", L"/tmp/mine.ini", L"/opt/DORV", L"", L"/home/u", {L"/tmp/mine.ini"},
                     L"/tmp/mine.ini", "This run reads /tmp/mine.ini."},
        SettingsCase{"PortableCopyReadsTheFileBesideIt", L"", L"/opt/cam/DORV", L"", L"/home/u",
                     {L"/opt/cam/DORV.ini", L"/home/u/.config/dorv/DORV.ini"}, L"/opt/cam/DORV.ini",
                     "This run reads /opt/cam/DORV.ini."},
        SettingsCase{"RenamedCopyReadsItsOwnName", L"", L"/opt/cam/Cam", L"", L"", {L"/opt/cam/Cam.ini"},
                     L"/opt/cam/Cam.ini", "This run reads /opt/cam/Cam.ini."},
        SettingsCase{"InstalledProgramSkipsItsFolder", L"", L"/usr/bin/dorv", L"", L"/home/u",
                     {L"/usr/bin/dorv.ini", L"/etc/dorv/DORV.ini"}, L"/etc/dorv/DORV.ini",
                     "This run reads /etc/dorv/DORV.ini."},
        SettingsCase{"UserFileUnderHomeConfig", L"", L"/usr/bin/dorv", L"", L"/home/u/",
                     {L"/home/u/.config/dorv/DORV.ini", L"/etc/dorv/DORV.ini"}, L"/home/u/.config/dorv/DORV.ini",
                     "This run reads /home/u/.config/dorv/DORV.ini."},
        SettingsCase{"XdgConfigHomeReplacesHomeConfig", L"", L"/usr/bin/dorv", L"/x/conf", L"/home/u",
                     {L"/home/u/.config/dorv/DORV.ini", L"/x/conf/dorv/DORV.ini"}, L"/x/conf/dorv/DORV.ini",
                     "This run reads /x/conf/dorv/DORV.ini."},
        SettingsCase{"RelativeXdgConfigHomeIsIgnored", L"", L"/usr/bin/dorv", L"conf", L"/home/u",
                     {L"conf/dorv/DORV.ini", L"/home/u/.config/dorv/DORV.ini"}, L"/home/u/.config/dorv/DORV.ini",
                     "This run reads /home/u/.config/dorv/DORV.ini."},
        SettingsCase{"SystemFileLast", L"", L"/usr/bin/dorv", L"", L"", {L"/etc/dorv/DORV.ini"},
                     L"/etc/dorv/DORV.ini", "This run reads /etc/dorv/DORV.ini."},
        // A file that is there but refused ends the search, and is not said to be read.
        SettingsCase{"RefusedFileEndsTheSearchUnread", L"", L"/usr/bin/dorv", L"", L"/home/u",
                     {L"/etc/dorv/DORV.ini"}, L"/home/u/.config/dorv/DORV.ini",
                     "This run uses the defaults: /home/u/.config/dorv/DORV.ini is not read, it is a named pipe, not "
                     "a regular file.",
                     {L"/home/u/.config/dorv/DORV.ini"}},
        SettingsCase{"NoneExists", L"", L"/usr/bin/dorv", L"", L"/home/u", {}, L"",
                     "None of them exists: this run uses the defaults."}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

#if defined(_WIN32)
// The version record of DORV.exe carries the project's one version.
TEST(VersionRecordTest, TheExecutableCarriesTheProjectVersion)
{
    std::wstring path = textconv::FromUtf8(DORV_EXECUTABLE);
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;  // a host path under Wine
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    DWORD dwHandle = 0;
    DWORD dwSize = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    ASSERT_GT(dwSize, 0u) << "no version record in " << DORV_EXECUTABLE;
    std::vector<BYTE> data(dwSize);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, dwSize, data.data()));
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLen = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLen));
    EXPECT_EQ(pFixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(DORV_VERSION_MINOR, DORV_VERSION_MAJOR)));
    EXPECT_EQ(pFixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(DORV_VERSION_TWEAK, DORV_VERSION_PATCH)));
    EXPECT_EQ(pFixed->dwProductVersionMS, pFixed->dwFileVersionMS);
    EXPECT_EQ(pFixed->dwProductVersionLS, pFixed->dwFileVersionLS);
    for (const auto& [key, expected] : {std::pair{L"FileVersion", DORV_VERSION}, std::pair{L"ProductVersion", "0.0.03"}}) {
        wchar_t* pszValue = nullptr;
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + key;
        ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&pszValue), &nLen)) << key;
        EXPECT_EQ(textconv::ToUtf8(pszValue), expected) << key;
    }
}
#endif

struct Outcome {
    int nStatus = -1;
    std::string out, err;
};

#if defined(_WIN32)

// Runs the program with its output in files, read once it has ended.
Outcome RunProgram(const std::vector<std::string>& args)
{
    Outcome o;
    static int s_nRuns = 0;
    std::filesystem::path base = std::filesystem::temp_directory_path() /
                                 ("dorv-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++s_nRuns));
    std::filesystem::path outPath = base.string() + ".out", errPath = base.string() + ".err";
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE hOut = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE hErr = CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    std::string line = std::string("\"") + DORV_EXECUTABLE + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    PROCESS_INFORMATION pi{};
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    if (hOut != INVALID_HANDLE_VALUE && hErr != INVALID_HANDLE_VALUE &&
        CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        // No deadline of its own: an emulated machine may take minutes, and
        // CTest's timeout ends a program that hangs.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD dwCode = 0;
        GetExitCodeProcess(pi.hProcess, &dwCode);
        o.nStatus = static_cast<int>(dwCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    if (hOut != INVALID_HANDLE_VALUE) CloseHandle(hOut);
    if (hErr != INVALID_HANDLE_VALUE) CloseHandle(hErr);
    // Text-mode output on Windows ends its lines with CR LF.
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string text, t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char ch : t)
            if (ch != '\r') text += ch;
        return text;
    };
    o.out = read(outPath);
    o.err = read(errPath);
    std::error_code ec;
    std::filesystem::remove(outPath, ec);
    std::filesystem::remove(errPath, ec);
    return o;
}

#endif

#if !defined(_WIN32)

// Runs the program; `stopAfterLines` > 0 sends SIGTERM once that many lines
// have come out; `prepare` runs in the child before the program starts.
Outcome RunProgram(const std::vector<std::string>& args, int stopAfterLines = 0,
                   const std::function<void()>& prepare = {})
{
    int outPipe[2], errPipe[2];
    const pid_t pid = proctest::Spawn(DORV_EXECUTABLE, args, {}, outPipe[0], errPipe[0], prepare);
    if (pid < 0) return {};
    Outcome o;
    char ch;
    int nLines = 0;
    for (;;) {
        // A program that never ends fails the test instead of hanging it.
        pollfd pfd{outPipe[0], POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (read(outPipe[0], &ch, 1) != 1) break;
        o.out += ch;
        if (ch == '\n' && stopAfterLines && ++nLines == stopAfterLines) kill(pid, SIGTERM);
    }
    while (read(errPipe[0], &ch, 1) == 1) o.err += ch;
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// Runs the program on a terminal of its own (a pseudo-terminal); `react`
// sees the output so far and may write keys or signal; false ends the watch.
struct TerminalRun {
    int nStatus = -1;
    std::string out;
    bool bTerminalRestored = false;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& args,
                          const std::function<bool(const std::string&, int nMaster, pid_t pid)>& react)
{
    TerminalRun r;
    int nMaster = -1;
    pid_t pid = forkpty(&nMaster, nullptr, nullptr, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv{const_cast<char*>(DORV_EXECUTABLE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DORV_EXECUTABLE, argv.data());
        _exit(127);
    }
    bool bWatching = true;
    for (;;) {
        pollfd pfd{nMaster, POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0) break;  // a hung program fails the test instead of hanging it
        char buffer[256];
        ssize_t n = read(nMaster, buffer, sizeof(buffer));
        if (n <= 0) break;
        r.out.append(buffer, static_cast<size_t>(n));
        if (bWatching) bWatching = react(r.out, nMaster, pid);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    termios t{};
    r.bTerminalRestored = tcgetattr(nMaster, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    close(nMaster);
    return r;
}

bool HasSentTwice(const std::string& out)
{
    size_t first = out.find("Succeed");
    return first != std::string::npos && out.find("Succeed", first + 1) != std::string::npos;
}

struct TerminalCase {
    const char* name;
    std::function<void(int nMaster, pid_t pid)> act;
};

class TerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalTest, EndsCleanlyAndRestoresTheTerminal)
{
    TerminalRun r = RunOnTerminal({"--simulate", "--console"}, [](const std::string& out, int nMaster, pid_t pid) {
        if (!HasSentTwice(out)) return true;
        GetParam().act(nMaster, pid);
        return false;
    });
    EXPECT_EQ(r.nStatus, 0) << r.out;
    EXPECT_TRUE(r.bTerminalRestored);
    // Both lines redrawn in place: the second draw moves back up a line.
    EXPECT_NE(r.out.find("\033[1A"), std::string::npos);
    EXPECT_NE(r.out.find("Send Data: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, TerminalTest,
    ::testing::Values(TerminalCase{"KeyQ", [](int m, pid_t) { (void)!write(m, "q", 1); }},
                      TerminalCase{"Escape", [](int m, pid_t) { (void)!write(m, "\033", 1); }},
                      TerminalCase{"Enter", [](int m, pid_t) { (void)!write(m, "\r", 1); }},
                      TerminalCase{"Sigint", [](int, pid_t p) { kill(p, SIGINT); }},
                      // The demo key unplugs the connected camera, which ends the program.
                      TerminalCase{"DemoKeyUnplugs", [](int m, pid_t) { (void)!write(m, "u", 1); }},
                      TerminalCase{"Sigusr1Unplugs", [](int, pid_t p) { kill(p, SIGUSR1); }}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

TEST(ProgramProcessTest, ConfigOptionReplacesTheSettingFile)
{
    std::filesystem::path ini = std::filesystem::temp_directory_path() /
                                ("dorv-config-" + std::to_string(getpid()) + ".ini");
    std::ofstream(ini) << "[AppConfig]\nVID=ACME\nSendDateTimeCycle=200\n";
    Outcome o = RunProgram({"--simulate", "--console", "--config", ini.string()}, 2);
    std::filesystem::remove(ini);
    EXPECT_EQ(o.nStatus, 0);
    // The demo camera is a DORV one: with VID=ACME it is never accepted.
    EXPECT_NE(o.out.find(" | Not connected\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Send Data"), std::string::npos) << o.out;
}

TEST(ProgramProcessTest, AMissingConfigFileIsReportedAndTheDefaultsApply)
{
    Outcome o = RunProgram({"--simulate", "--console", "--config", "/nonexistent/dorv.ini"}, 1);
    EXPECT_EQ(o.nStatus, 0);
    EXPECT_NE(o.err.find("'/nonexistent/dorv.ini' not found"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("Succeed"), std::string::npos) << o.out;  // VID and PID at their defaults
}

// The real machine's single-instance lock across two processes.
TEST(ProgramProcessTest, ASecondCopyOnTheRealMachineEndsSilentlyWithZero)
{
    int outPipe[2];
    ASSERT_EQ(pipe(outPipe), 0);
    pid_t first = fork();
    if (first == 0) {
        dup2(outPipe[1], 1);
        close(outPipe[0]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(DORV_EXECUTABLE, DORV_EXECUTABLE, "--console", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(outPipe[1]);
    // The first copy is up once it has printed its first line.
    std::string firstOut;
    char ch;
    while (read(outPipe[0], &ch, 1) == 1 && ch != '\n') firstOut += ch;

    Outcome second = RunProgram({"--console"});
    kill(first, SIGTERM);
    while (read(outPipe[0], &ch, 1) == 1) {
    }
    close(outPipe[0]);
    int status = 0;
    waitpid(first, &status, 0);

    ASSERT_FALSE(firstOut.empty()) << "the first copy ended at once: is another DORV running?";
    EXPECT_EQ(second.nStatus, 0);
    EXPECT_TRUE(second.out.empty()) << second.out;
    EXPECT_TRUE(second.err.empty()) << second.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProgramProcessTest, VersionHelpAndUnknownOptions)
{
    Outcome v = RunProgram({"--version"});
    EXPECT_EQ(v.nStatus, 0);
    EXPECT_EQ(v.out, "DORV " DORV_VERSION "\n");
    Outcome h = RunProgram({"--help"});
    EXPECT_EQ(h.nStatus, 0);
    EXPECT_NE(h.out.find("Usage: DORV"), std::string::npos);
    // The last line, after the settings' places, names the manual pages.
    EXPECT_TRUE(h.out.ends_with("\nSee dorv(1) and dorv.ini(5).\n")) << h.out;
    Outcome u = RunProgram({"--frobnicate"});
    EXPECT_EQ(u.nStatus, 2);
    EXPECT_TRUE(u.out.empty());
    EXPECT_NE(u.err.find("--frobnicate"), std::string::npos);
}

// Runs the program for `ms` milliseconds, then ends it with SIGTERM.
Outcome RunFor(const std::string& exe, const std::vector<std::string>& args, int ms,
               const std::vector<std::pair<std::string, std::string>>& env = {})
{
    int outPipe[2], errPipe[2];
    const pid_t pid = proctest::Spawn(exe, args, env, outPipe[0], errPipe[0]);
    if (pid < 0) return {};
    // Until the program ends by itself or `ms` have passed (a slow machine or
    // a sanitizer build must not cut a short run such as --help).
    int status = 0;
    bool bEnded = false;
    for (int waited = 0; waited < ms && !bEnded; waited += 10) {
        bEnded = waitpid(pid, &status, WNOHANG) == pid;
        if (!bEnded) usleep(10000);
    }
    if (!bEnded) kill(pid, SIGTERM);
    Outcome o;
    char ch;
    while (read(outPipe[0], &ch, 1) == 1) o.out += ch;
    while (read(errPipe[0], &ch, 1) == 1) o.err += ch;
    close(outPipe[0]);
    close(errPipe[0]);
    if (!bEnded) waitpid(pid, &status, 0);
    o.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// A hidden run whose output is no terminal keeps a record of what changed,
// and nothing per tick.
TEST(ProgramProcessTest, HiddenRecordsOnlyChanges)
{
    // Ended once the record has its first two lines, however long the
    // machine takes to get there; that a steady tick adds none is shown on
    // the simulated clock (RecordTest).
    Outcome o = RunProgram({"--simulate", "--console", "--hidden"}, 2);
    EXPECT_EQ(o.nStatus, 0) << o.err;
    std::regex record(R"(connected to the camera vendor "DORV", product "Video Camera", serial "[^"]+" at [^\n]+\n)"
                      R"(the camera's clock is set: Send Data: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d, Succeed; source: the computer's clock[^\n]*\n)"
                      R"(ends\n)");
    EXPECT_TRUE(std::regex_match(o.out, record)) << o.out;
}

// A hidden run whose output pipe nobody reads any more (a service's reader
// that went away) keeps running: its record stops, once, with a notice.
TEST(ProgramProcessTest, AHiddenRunWhoseOutputGoesAwayKeepsRunning)
{
    int outFd = -1, errFd = -1;
    const pid_t pid = proctest::Spawn(DORV_EXECUTABLE, {"--simulate", "--console", "--hidden"}, {}, outFd, errFd, [] {
        // Standard output: a pipe whose read end is closed before the first line.
        int lost[2];
        if (pipe(lost) != 0 || dup2(lost[1], 1) != 1) _exit(126);
        close(lost[0]);
        close(lost[1]);
    });
    ASSERT_GT(pid, 0);
    close(outFd);
    const std::string notice = "DORV: standard output could not be written: the record stops\n";
    std::string err;
    char ch;
    // The notice, or the end of the run (a run killed by the broken pipe).
    for (;;) {
        pollfd pfd{errFd, POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0 || read(errFd, &ch, 1) != 1) break;
        err += ch;
        if (err.find(notice) != std::string::npos) break;
    }
    int status = 0;
    const bool bRunning = waitpid(pid, &status, WNOHANG) == 0;
    EXPECT_TRUE(bRunning) << "ended with status " << status << ": " << err;
    kill(pid, SIGTERM);
    while (read(errFd, &ch, 1) == 1) err += ch;
    close(errFd);
    if (bRunning) waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(err.find(notice), err.rfind(notice)) << err;
    EXPECT_NE(err.find(notice), std::string::npos) << err;
}

// A copy of the program in a folder of its own, with no setting file beside
// it, reads the user's file, and --help says so.
TEST(ProgramProcessTest, WithoutAFileBesideItTheUsersSettingsAreRead)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("dorv-settings-" + std::to_string(getpid()));
    fs::create_directories(dir / "conf" / "dorv");
    fs::copy_file(DORV_EXECUTABLE, dir / "DORV");
    std::ofstream(dir / "conf" / "dorv" / "DORV.ini") << "[AppConfig]\nVID=ACME\nSendDateTimeCycle=200\n";
    std::vector<std::pair<std::string, std::string>> env{{"XDG_CONFIG_HOME", (dir / "conf").string()}};
    Outcome help = RunFor((dir / "DORV").string(), {"--help"}, 10000, env);
    Outcome run = RunFor((dir / "DORV").string(), {"--simulate", "--console"}, 1500, env);
    fs::remove_all(dir);
    EXPECT_NE(help.out.find("This run reads " + (dir / "conf" / "dorv" / "DORV.ini").string() + "."),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find((dir / "DORV.ini").string() + " (missing)"), std::string::npos) << help.out;
    // The simulated camera is a DORV one: with VID=ACME it is never accepted.
    EXPECT_NE(run.out.find(" | Not connected\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Send Data"), std::string::npos) << run.out;
}

// Under systemd every notice carries the journal's priority, whichever
// layer says it.
struct JournalCase {
    const char* name;
    std::vector<std::string> args;  // "DIR" stands for a folder of the test's own
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;  // the start of the expected line
};

class JournalNoticeTest : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalNoticeTest, CarriesTheWarningPriority)
{
    namespace fs = std::filesystem;
    const JournalCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("dorv-journal-" + std::to_string(getpid()) + "-" + c.name);
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    fs::create_directories(dir / "open");
    chmod((dir / "open").c_str(), 0777);
    auto expand = [&](std::string text) {
        const size_t at = text.find("DIR");
        return at == std::string::npos ? text : text.replace(at, 3, dir.string());
    };
    // Standard error is a file the test names as the journal's stream.
    const fs::path errPath = dir / "stderr";
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(errFd, &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    // A run that goes on is ended after its first line.
    RunProgram(args, 1, [&] {
        dup2(errFd, 2);
        setenv("JOURNAL_STREAM", stream.c_str(), 1);
        for (const auto& [name, value] : c.env) setenv(name.c_str(), expand(value).c_str(), 1);
    });
    close(errFd);
    std::ifstream in(errPath);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    EXPECT_EQ(err.rfind("<4>DORV: " + expand(c.line), 0), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, JournalNoticeTest,
    ::testing::Values(
        JournalCase{"MissingConfig", {"--once", "--simulate", "--config", "DIR/none.ini"}, {},
                    "setting file 'DIR/none.ini' not found; the defaults apply"},
        JournalCase{"RefusedConfig", {"--once", "--simulate", "--config", "DIR/pipe.ini"}, {},
                    "setting file 'DIR/pipe.ini' not read: it is a named pipe"},
        JournalCase{"GuardOff", {"--console"}, {{"DORV_LOCK_DIR", "DIR/open"}}, "the single-instance guard is off: "},
        JournalCase{"UnknownOption", {"--frobnicate"}, {}, "unknown option '--frobnicate'"}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

struct LostOutputCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;  // null: closed
};

class LostOutputTest : public ::testing::TestWithParam<LostOutputCase> {};

// A script that trusts the exit code must not take a result nobody could read.
TEST_P(LostOutputTest, EndsWithItsOwnCodeAndSaysSo)
{
    const LostOutputCase& c = GetParam();
    const Outcome o = RunProgram(c.args, 0, [&] {
        close(1);
        if (c.out && open(c.out, O_WRONLY) != 1) _exit(126);
    });
    EXPECT_EQ(o.nStatus, 5) << o.err;
    EXPECT_NE(o.err.find("DORV: standard output could not be written"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LostOutputTest,
    ::testing::Values(LostOutputCase{"HelpFull", {"--help"}, "/dev/full"},
                      LostOutputCase{"HelpClosed", {"--help"}, nullptr},
                      LostOutputCase{"VersionFull", {"--version"}, "/dev/full"},
                      LostOutputCase{"VersionClosed", {"--version"}, nullptr},
                      LostOutputCase{"OnceFull", {"--once", "--simulate"}, "/dev/full"},
                      LostOutputCase{"OnceClosed", {"--once", "--simulate"}, nullptr},
                      LostOutputCase{"ListFull", {"--list", "--simulate"}, "/dev/full"},
                      LostOutputCase{"ListClosed", {"--list", "--simulate"}, nullptr}),
    [](const ::testing::TestParamInfo<LostOutputCase>& info) { return std::string(info.param.name); });

// Until the loop runs, a SIGTERM ends the run at once: one that is already
// waiting when the program starts (blocked by its caller) ends it before it
// has read its settings or shown a line.
TEST(ProgramProcessTest, ASigtermBeforeTheLoopEndsTheRunAtOnce)
{
    const Outcome o = RunProgram({"--simulate", "--console"}, 0, [] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        raise(SIGTERM);
    });
    EXPECT_EQ(o.nStatus, 0) << o.err;
    EXPECT_EQ(o.out, "");
}

TEST(ProgramProcessTest, HelpSaysWhenTheFileItFindsIsNotRead)
{
    namespace fs = std::filesystem;
    const fs::path fifo = fs::temp_directory_path() / ("dorv-help-" + std::to_string(getpid()) + ".ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Outcome o = RunProgram({"--help", "--config", fifo.string()});
    fs::remove(fifo);
    EXPECT_EQ(o.nStatus, 0);
    EXPECT_EQ(o.out.find("This run reads"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("This run uses the defaults: " + fifo.string() + " is not read, it is a named pipe"),
              std::string::npos)
        << o.out;
}

TEST(ProgramProcessTest, TheSimulatedDemoSendsEachTickAndEndsCleanlyOnSigterm)
{
    Outcome o = RunProgram({"--simulate", "--console"}, 2);
    EXPECT_EQ(o.nStatus, 0) << o.err;
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \| Send Data: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d, Succeed\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, line)) << o.out;
    EXPECT_TRUE(o.err.empty()) << o.err;
}

#endif

// --once and --list as a script sees them: the exit code, the status line
// on standard output, the reason on standard error.
TEST(ProgramProcessTest, OnceAndListReportThroughTheirExitCodes)
{
    Outcome once = RunProgram({"--once", "--simulate"});
    EXPECT_EQ(once.nStatus, 0) << once.err;
    EXPECT_TRUE(std::regex_match(once.out, std::regex(R"(Send Data: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d, Succeed\n)")))
        << once.out;

    std::filesystem::path ini = std::filesystem::temp_directory_path() /
                                ("dorv-once-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + std::to_string(std::hash<std::string>{}(once.out)) + ".ini");
    std::ofstream(ini) << "[AppConfig]\nVID=ACME\n";
    Outcome none = RunProgram({"--once", "--simulate", "--config", ini.string()});
    std::filesystem::remove(ini);
    EXPECT_EQ(none.nStatus, 1);
    EXPECT_EQ(none.out, "Not connected\n");
    EXPECT_NE(none.err.find("DORV: no camera found"), std::string::npos) << none.err;

    Outcome list = RunProgram({"--list", "--simulate"});
    EXPECT_EQ(list.nStatus, 0);
    EXPECT_NE(list.out.find("vendor \"DORV\", product \"Video Camera\", revision \"1.00\""), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find(": camera, product mode\n"), std::string::npos) << list.out;

    // A node that is no storage unit's is refused before anything is looked at.
    Outcome device = RunProgram({"--list", "--device", "/dev/null"});
    EXPECT_EQ(device.nStatus, 2);
    EXPECT_TRUE(device.out.empty()) << device.out;
    EXPECT_NE(device.err.find("DORV: --device '/dev/null' "), std::string::npos) << device.err;
#if !defined(_WIN32)
    EXPECT_NE(device.err.find("names no storage unit"), std::string::npos) << device.err;
    // A node that is not there is no camera yet: none found, as without it.
    Outcome missing = RunProgram({"--once", "--device", "/dev/sg-none"});
    EXPECT_EQ(missing.nStatus, 1) << missing.err;
    EXPECT_EQ(missing.out, "Not connected\n");
    EXPECT_NE(missing.err.find("DORV: no camera found"), std::string::npos) << missing.err;
#endif

    Outcome bad = RunProgram({"--once", "--list"});
    EXPECT_EQ(bad.nStatus, 2);
    EXPECT_TRUE(bad.out.empty());
}

// The service reads only the settings beside the program: --simulate, for
// tests, is all it takes beside --service.
TEST(ServiceOptionTest, TakesOnlySimulateBesideIt)
{
    const struct {
        std::vector<std::string> args;
        bool bOk;
    } cases[] = {{{"--service"}, true},
                 {{"--service", "--simulate"}, true},
                 {{"--service", "--config", "x.ini"}, false},
                 {{"--service", "--console"}, false},
                 {{"--once", "--service"}, false},
                 {{"--service", "--device", "/dev/sg2"}, false}};
    for (const auto& c : cases) {
        startup::Options opts;
        std::string error;
        EXPECT_EQ(startup::ParseOptions(c.args, opts, error), c.bOk) << c.args.back() << ": " << error;
        if (c.bOk) {
            EXPECT_TRUE(opts.bService);
        }
    }
}

#if !defined(_WIN32)
TEST(ServiceOptionTest, IsRefusedOnLinux)
{
    Outcome o = RunProgram({"--service"});
    EXPECT_EQ(o.nStatus, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find("dorv@.service"), std::string::npos) << o.err;
}
#endif

}  // namespace
