// The program's command line, and the built executable run as a process.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "startup.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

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

TEST(UsageTest, NamesEveryOptionTheSettingsAndTheDemoKeyButNoAccessCode)
{
    std::string usage = startup::UsageText();
    for (const char* word : {"--simulate", "--console", "--config FILE", "--help", "--version", "Show=1",
                             "SendDateTimeCycle=1000", "PID=Video Camera", "VID=DORV", "AccessCode", "key u"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_EQ(usage.find("Lattice"), std::string::npos);
}

#if !defined(_WIN32)

struct Outcome {
    int nStatus = -1;
    std::string out, err;
};

// Runs the program; `stopAfterLines` > 0 sends SIGTERM once that many lines
// have come out.
Outcome RunProgram(const std::vector<std::string>& args, int stopAfterLines = 0)
{
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv{const_cast<char*>(DORV_EXECUTABLE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DORV_EXECUTABLE, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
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
    EXPECT_EQ(v.out, "DORV 0.0.0.3\n");
    Outcome h = RunProgram({"--help"});
    EXPECT_EQ(h.nStatus, 0);
    EXPECT_NE(h.out.find("Usage: DORV"), std::string::npos);
    Outcome u = RunProgram({"--frobnicate"});
    EXPECT_EQ(u.nStatus, 2);
    EXPECT_TRUE(u.out.empty());
    EXPECT_NE(u.err.find("--frobnicate"), std::string::npos);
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

}  // namespace
