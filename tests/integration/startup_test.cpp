// The program's command line, and the built executable run as a process.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "startup.h"

#if !defined(_WIN32)
#include <signal.h>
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
    while (read(outPipe[0], &ch, 1) == 1) {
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
