// The built program with setting files and paths that people really have:
// names that are not ASCII or not UTF-8, under any locale, and files that
// are not regular files at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "proctest.h"
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int nStatus = -1;
    bool bHung = false;
    std::string out, err;
};

// Runs `exe` with `env` added; SIGTERM once `stopAfterLines` lines came out,
// SIGKILL (and bHung) when nothing comes for 15 seconds.
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env, int stopAfterLines)
{
    Outcome o;
    int outPipe[2], errPipe[2];
    const pid_t pid = proctest::Spawn(exe, args, env, outPipe[0], errPipe[0]);
    if (pid < 0) return o;
    int nLines = 0;
    for (;;) {
        pollfd pfd{outPipe[0], POLLIN, 0};
        if (poll(&pfd, 1, 15000) <= 0) {
            o.bHung = true;
            kill(pid, SIGKILL);
            break;
        }
        char ch;
        if (read(outPipe[0], &ch, 1) != 1) break;
        o.out += ch;
        if (ch == '\n' && ++nLines == stopAfterLines) kill(pid, SIGTERM);
    }
    char ch;
    while (read(errPipe[0], &ch, 1) == 1) o.err += ch;
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

class SettingPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dorv-paths-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A camera of another maker: when these settings are read, the demo
    // camera is never accepted.
    static void WriteAcmeSettings(const std::string& path)
    {
        std::ofstream(path) << "[AppConfig]\nVID=ACME\nSendDateTimeCycle=200\n";
    }

    std::string m_dir;
};

struct LocaleCase {
    const char* name;
    const char* locale;
    const char* file;
};

class ConfigNames : public SettingPaths, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(ConfigNames, AreReadUnderAnyLocale)
{
    const std::string ini = m_dir + "/" + GetParam().file;
    WriteAcmeSettings(ini);
    const Outcome o = RunProgram(DORV_EXECUTABLE, {"--simulate", "--console", "--config", ini},
                          {{"LC_ALL", GetParam().locale}, {"LANG", GetParam().locale}}, 2);
    EXPECT_EQ(o.nStatus, 0) << o.err;
    EXPECT_NE(o.out.find(" | Not connected\n"), std::string::npos) << o.out << o.err;
    EXPECT_EQ(o.out.find("Send Data"), std::string::npos) << o.out;
    EXPECT_TRUE(o.err.empty()) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ConfigNames,
    ::testing::Values(LocaleCase{"AccentC", "C", "caf\xC3\xA9.ini"}, LocaleCase{"AccentPosix", "POSIX", "caf\xC3\xA9.ini"},
                      LocaleCase{"AccentCUtf8", "C.UTF-8", "caf\xC3\xA9.ini"},
                      LocaleCase{"NotUtf8C", "C", "bad\xFF.ini"}, LocaleCase{"NotUtf8CUtf8", "C.UTF-8", "bad\xFF.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

// The setting file beside an executable in a folder whose name is not UTF-8.
TEST_F(SettingPaths, FileBesideTheExecutableInAFolderThatIsNotUtf8IsRead)
{
    const std::string folder = m_dir + "/bad\xFF";
    fs::create_directories(folder);
    const std::string exe = folder + "/DORV";
    fs::copy_file(DORV_EXECUTABLE, exe);
    WriteAcmeSettings(folder + "/DORV.ini");
    const Outcome o = RunProgram(exe, {"--simulate", "--console"}, {{"LC_ALL", "C.UTF-8"}}, 2);
    EXPECT_EQ(o.nStatus, 0) << o.err;
    EXPECT_NE(o.out.find(" | Not connected\n"), std::string::npos) << o.out;
}

struct RefusedCase {
    const char* name;
    bool bBesideExecutable;  // DORV.ini itself, else --config
    const char* path;        // "pipe" and "folder" are made in the test's folder
    const char* reason;
};

class RefusedSettings : public SettingPaths, public ::testing::WithParamInterface<RefusedCase> {};

// Never blocks, never reads an endless stream: says why and runs on the defaults.
TEST_P(RefusedSettings, AreReportedAndTheDefaultsApply)
{
    const RefusedCase& c = GetParam();
    std::string exe = DORV_EXECUTABLE;
    std::vector<std::string> args = {"--simulate", "--console"};
    std::string path = c.path;
    if (c.bBesideExecutable) {
        exe = m_dir + "/DORV";
        fs::copy_file(DORV_EXECUTABLE, exe);
        path = m_dir + "/DORV.ini";
    } else if (path == "pipe" || path == "folder") {
        path = m_dir + "/" + path;
    }
    if (c.bBesideExecutable || path == m_dir + "/pipe") {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (path == m_dir + "/folder") {
        fs::create_directories(path);
    }
    if (!c.bBesideExecutable) {
        args.push_back("--config");
        args.push_back(path);
    }

    const Outcome o = RunProgram(exe, args, {}, 1);
    ASSERT_FALSE(o.bHung) << "the program blocked on the setting file";
    EXPECT_EQ(o.nStatus, 0) << o.err;
    EXPECT_NE(o.out.find("Succeed"), std::string::npos) << o.out;  // the default VID and PID
    const std::string said = "DORV: setting file '" + path + "' not read: " + c.reason + "; the defaults apply\n";
    EXPECT_EQ(o.err, said);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedSettings,
    ::testing::Values(RefusedCase{"ConfigPipe", false, "pipe", "it is a named pipe, not a regular file"},
                      RefusedCase{"ConfigDevice", false, "/dev/zero", "it is a device, not a regular file"},
                      RefusedCase{"ConfigFolder", false, "folder", "it is a folder"},
                      RefusedCase{"PipeBesideExecutable", true, "", "it is a named pipe, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
