/*
 * Tests named mutexes of the Linux backend used as a single-instance lock shared between
 * processes. Each test points DORV_LOCK_DIR at its own fresh temporary folder. The other processes
 * are the lock helper, started with posix_spawn, which either probes a name and exits 0 if it
 * created it or 183 if it already existed, or holds the name until it is killed or its input
 * closes. Further tests check how names map to file names inside the folder, which folders are
 * refused and with what single message, the fallback folder when no variable is set, and thread
 * ownership of an unnamed mutex.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "linuxbackend.h"

// The current environment, passed to the spawned helpers so they see the test's DORV_LOCK_DIR.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The tests lock this name, and Probe and Hold pass the same text as UTF-8.
constexpr const wchar_t* kAppMutex = L"Lumacor_Tavrel_2010_03_02";

// Each test gets a private lock folder through DORV_LOCK_DIR.
class SingleInstanceLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place and creates the folder readable only by its owner,
        // which the folder checks require.
        char pattern[] = "/tmp/dorv-lock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("DORV_LOCK_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("DORV_LOCK_DIR");
        // Removes the folder together with any lock files left in it.
        fs::remove_all(m_dir);
    }

    // Runs the helper in probe mode and returns its exit code. It returns -1 if the spawn fails or
    // the helper did not exit normally.
    static int Probe(const char* name)
    {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(DORV_LOCK_HELPER), const_cast<char*>(name), const_cast<char*>("probe"),
                        nullptr};
        if (::posix_spawn(&pid, DORV_LOCK_HELPER, nullptr, nullptr, argv, environ) != 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts a helper that holds the name; returns its pid once it holds it.
    static pid_t Hold(const char* name, int& stdinWrite)
    {
        // The in pipe carries the helper's standard input and the out pipe its standard output.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child drops its copies of the parent's ends, so closing in[1] in the parent later
        // gives the helper end-of-file.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(DORV_LOCK_HELPER), const_cast<char*>(name), const_cast<char*>("hold"),
                        nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, DORV_LOCK_HELPER, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Reads the helper's first line. It prints "ready" only once it holds the name, and
        // "exists" if it found the name taken.
        char line[16] = {};
        const ssize_t n = rc == 0 ? ::read(out[0], line, sizeof line - 1) : -1;
        ::close(out[0]);
        // The caller keeps the write end, and closing it lets a holding helper exit.
        stdinWrite = in[1];
        return n > 0 && std::string(line).rfind("ready", 0) == 0 ? pid : -1;
    }

    std::string m_dir;
    linuxsys::LinuxBackend m_machine;
};

TEST_F(SingleInstanceLock, SecondProcessSeesTheNameUntilTheFirstClosesIt)
{
    const HANDLE mine = m_machine.CreateMutexW(nullptr, TRUE, kAppMutex);
    ASSERT_NE(mine, nullptr);
    // Creating the name afresh leaves ERROR_SUCCESS, and a probe from another process then finds
    // it taken and exits 183.
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    EXPECT_EQ(Probe("Lumacor_Tavrel_2010_03_02"), 183);
    // Releasing ownership keeps the name; only closing the handle frees it.
    EXPECT_TRUE(m_machine.ReleaseMutex(mine));
    EXPECT_EQ(Probe("Lumacor_Tavrel_2010_03_02"), 183);
    EXPECT_TRUE(m_machine.CloseHandle(mine));
    // Only after the handle is closed can a new process create the name afresh and exit 0.
    EXPECT_EQ(Probe("Lumacor_Tavrel_2010_03_02"), 0);
}

TEST_F(SingleInstanceLock, LockDiesWithItsProcess)
{
    int holderStdin = -1;
    const pid_t holder = Hold("Lumacor_Tavrel_2010_03_02", holderStdin);
    ASSERT_GT(holder, 0);

    // Opening a name held by another process still returns a handle, along with
    // ERROR_ALREADY_EXISTS.
    const HANDLE second = m_machine.CreateMutexW(nullptr, TRUE, kAppMutex);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The creator owns it, so the second copy cannot release it.
    EXPECT_FALSE(m_machine.ReleaseMutex(second));
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    m_machine.CloseHandle(second);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(holderStdin);

    // After SIGKILL and reaping, the lock has gone with its process, so a new create succeeds with
    // ERROR_SUCCESS.
    const HANDLE after = m_machine.CreateMutexW(nullptr, TRUE, kAppMutex);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    m_machine.CloseHandle(after);
}

TEST_F(SingleInstanceLock, SameProcessSecondOpenSharesTheObject)
{
    const HANDLE first = m_machine.CreateMutexW(nullptr, TRUE, kAppMutex);
    // In the same process, the same name gives a distinct handle to the shared object, along with
    // ERROR_ALREADY_EXISTS.
    const HANDLE second = m_machine.CreateMutexW(nullptr, TRUE, kAppMutex);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Closing one handle leaves the name held by the other.
    m_machine.CloseHandle(first);
    EXPECT_EQ(Probe("Lumacor_Tavrel_2010_03_02"), 183);
    m_machine.CloseHandle(second);
    EXPECT_EQ(Probe("Lumacor_Tavrel_2010_03_02"), 0);
}

TEST_F(SingleInstanceLock, NamesCannotLeaveTheLockFolder)
{
    // These names hold path traversal, separators, dot names and non-ASCII letters. For each one,
    // LockFileName must give a single path component, and the lock file must appear inside the
    // folder.
    const wchar_t* hostile[] = {L"../../escape", L"/etc/passwd", L"..", L".", L"a/b\\c", L"\x00e9t\x00e9"};
    for (const wchar_t* name : hostile) {
        const std::string file = linuxsys::LinuxBackend::LockFileName(name);
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
        EXPECT_NE(file, "..");
        const HANDLE h = m_machine.CreateMutexW(nullptr, FALSE, name);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(fs::exists(fs::path(m_dir) / file)) << file;
        m_machine.CloseHandle(h);
    }
    // The traversal name created nothing above the folder.
    EXPECT_FALSE(fs::exists(fs::path(m_dir).parent_path() / "escape"));
    // Distinct names stay distinct; the session prefixes name the same lock.
    EXPECT_NE(linuxsys::LinuxBackend::LockFileName(L"a/b"), linuxsys::LinuxBackend::LockFileName(L"a_b"));
    EXPECT_EQ(linuxsys::LinuxBackend::LockFileName(L"Global\\X"), linuxsys::LinuxBackend::LockFileName(L"X"));
    EXPECT_EQ(linuxsys::LinuxBackend::LockFileName(L"Local\\X"), linuxsys::LinuxBackend::LockFileName(L"X"));
    // Even a 5000-character name yields at most 255 bytes.
    EXPECT_LE(linuxsys::LinuxBackend::LockFileName(std::wstring(5000, L'/')).size(), 255u);
}

TEST_F(SingleInstanceLock, FolderOpenToOthersIsRefused)
{
    // A world-writable folder makes LockDirectory return empty and makes CreateMutexW fail with
    // ERROR_ACCESS_DENIED.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
    EXPECT_EQ(linuxsys::LinuxBackend::LockDirectory(), "");
    EXPECT_EQ(m_machine.CreateMutexW(nullptr, TRUE, kAppMutex), nullptr);
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A folder others could tamper with gets nothing written into it; the
// guard is off, and that is said once, with the reason.
struct UnusableFolder {
    // The case name used in the test's name, and text that the warning must contain.
    const char* name;
    const char* reason;
    // Makes the folder in `dir` unusable; returns the DORV_LOCK_DIR to use,
    // or "" to skip the case here.
    std::string (*make)(const std::string& dir);
};

// Inherits SetUp's private folder, which each case's make function then turns unusable.
class UnusableLockFolder : public SingleInstanceLock, public ::testing::WithParamInterface<UnusableFolder> {};

TEST_P(UnusableLockFolder, TurnsTheGuardOffAndSaysSoOnce)
{
    const std::string lockDir = GetParam().make(m_dir);
    // An empty result skips the case. Only the other-user case returns one, when the test is not
    // root or chown fails.
    if (lockDir.empty()) GTEST_SKIP() << "needs root";
    ::setenv("DORV_LOCK_DIR", lockDir.c_str(), 1);
    EXPECT_EQ(linuxsys::LinuxBackend::LockDirectory(), "");

    ::testing::internal::CaptureStderr();
    // Both creates are refused, yet the captured output must hold exactly one warning line for the
    // two of them.
    EXPECT_EQ(m_machine.CreateMutexW(nullptr, TRUE, kAppMutex), nullptr);
    EXPECT_EQ(m_machine.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(m_machine.CreateMutexW(nullptr, TRUE, kAppMutex), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("DORV: the single-instance guard is off: the lock folder of DORV_LOCK_DIR, '", 0), 0u)
        << said;
    EXPECT_NE(said.find(GetParam().reason), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    std::error_code ec;
    // No file starting with "mutex." exists anywhere under the folder afterwards. The error_code
    // keeps a missing path from throwing.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir, ec))
        EXPECT_FALSE(entry.path().filename().string().rfind("mutex.", 0) == 0) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableLockFolder,
    ::testing::Values(
        UnusableFolder{"WritableByOthers", "is writable by others",
                       [](const std::string& dir) { return ::chmod(dir.c_str(), 0777) == 0 ? dir : "/"; }},
        UnusableFolder{"SymbolicLink", "is a symbolic link",
                       [](const std::string& dir) {
                           // Makes a real folder and a symbolic link to it, then hands over the
                           // link.
                           fs::create_directory(dir + "/real");
                           fs::create_directory_symlink(dir + "/real", dir + "/link");
                           return dir + "/link";
                       }},
        UnusableFolder{"NotAFolder", "is not a folder",
                       [](const std::string& dir) {
                           // Puts a plain file where a folder is expected.
                           std::FILE* f = std::fopen((dir + "/file").c_str(), "w");
                           if (f) std::fclose(f);
                           return dir + "/file";
                       }},
        UnusableFolder{"Missing", "No such file or directory", [](const std::string& dir) { return dir + "/none"; }},
        UnusableFolder{"AnotherUsers", "belongs to another user",
                       [](const std::string& dir) {
                           // Handing a folder to another user needs root.
                           if (::geteuid() != 0) return std::string();
                           const std::string other = dir + "/other";
                           fs::create_directory(other);
                           ::chmod(other.c_str(), 0700);
                           return ::chown(other.c_str(), 65534, 65534) == 0 ? other : std::string();
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceLock, FallsBackToPrivateTmpFolder)
{
    ::unsetenv("DORV_LOCK_DIR");
    // XDG_RUNTIME_DIR is cleared only for the LockDirectory call and restored after it, so the
    // /tmp fallback is the one chosen.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string dir = linuxsys::LinuxBackend::LockDirectory();
    if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);

    // The fallback is /tmp/dorv- followed by the effective user id. lstat makes sure it is a real
    // folder rather than a link to one, that it has no group or other permission bits, and that
    // this user owns it.
    EXPECT_EQ(dir, "/tmp/dorv-" + std::to_string(::geteuid()));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(SingleInstanceLock, UnnamedMutexIsOwnedByItsThread)
{
    const HANDLE m = m_machine.CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    // The owner can take the mutex again at once, which raises its count to two.
    EXPECT_EQ(m_machine.WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // re-entered by the owner
    DWORD otherResult = 0;
    // While this thread owns it, another thread times out after 10 ms.
    std::thread([&] { otherResult = m_machine.WaitForSingleObject(m, 10); }).join();
    EXPECT_EQ(otherResult, WAIT_TIMEOUT);
    // Two releases undo the creation and the re-entry, and a third fails because this thread no
    // longer owns the mutex.
    EXPECT_TRUE(m_machine.ReleaseMutex(m));
    EXPECT_TRUE(m_machine.ReleaseMutex(m));
    EXPECT_FALSE(m_machine.ReleaseMutex(m));
    // Once the mutex is free, another thread takes it at once.
    std::thread([&] { otherResult = m_machine.WaitForSingleObject(m, 10); }).join();
    EXPECT_EQ(otherResult, WAIT_OBJECT_0);
    m_machine.CloseHandle(m);
}

}  // namespace
