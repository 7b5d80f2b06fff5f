/*
 * Checks that the sys:: forwarders reach the real Windows machine. The current machine must be the
 * real one, and a second create of a named mutex must report ERROR_ALREADY_EXISTS. Profile reads
 * must parse a temporary INI file, and the module path must name the test executable. Each test
 * calls the system for real, so it needs a Windows host and a writable temp directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machinehooks.h"
#include "sys.h"

namespace {

// The genuine machine answers through the sys:: forwarders.
TEST(WindowsMachine, IsTheRealMachine)
{
    EXPECT_EQ(&sys::Current(), &sys::RealMachine());
    EXPECT_STREQ(sys::Hooks().Name(), "windows") << "the real machine offers its hooks";
}

TEST(WindowsMachine, SecondOpenOfANamedMutexReportsItExists)
{
    const wchar_t* name = L"DORV_windows_backend_test_mutex";
    // TRUE asks for initial ownership. On a fresh name the last error is expected to be
    // ERROR_SUCCESS, read directly after the call.
    const HANDLE first = sys::CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // A second create of the same name opens the existing object and returns another handle with
    // ERROR_ALREADY_EXISTS. Ownership is not granted again for an existing mutex, so one
    // ReleaseMutex below is enough.
    const HANDLE second = sys::CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(sys::ReleaseMutex(first));
    EXPECT_TRUE(sys::CloseHandle(first));
    EXPECT_TRUE(sys::CloseHandle(second));

    // Once both handles are closed the object is gone, so the same name is created fresh and
    // reports ERROR_SUCCESS again.
    const HANDLE again = sys::CreateMutexW(nullptr, TRUE, name);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    sys::CloseHandle(again);
}

TEST(WindowsMachine, ProfileReadsUseTheSystem)
{
    const auto ini = std::filesystem::temp_directory_path() / "dorv_windows_backend_test.ini";
    // The temporary ofstream is flushed and closed at the end of this statement, before any read.
    std::ofstream(ini) << "[AppConfig]\nSendDateTimeCycle=500ms\nPID=\"Pen Cam\"\n";
    const std::wstring path = ini.wstring();
    // Section names match without case, so appconfig finds [AppConfig]. The integer read takes the
    // leading digits of 500ms and stops at the letters.
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"appconfig", L"SendDateTimeCycle", 1000, path.c_str()), 500u);
    // Show is absent, so the default 1 comes back.
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"AppConfig", L"Show", 1, path.c_str()), 1u);
    wchar_t text[16];
    // The quotes are stripped, and the return counts the copied characters without the terminator:
    // Pen Cam gives 7.
    EXPECT_EQ(sys::GetPrivateProfileStringW(L"AppConfig", L"PID", L"Video Camera", text, 16, path.c_str()), 7u);
    EXPECT_STREQ(text, L"Pen Cam");
    std::filesystem::remove(ini);
}

TEST(WindowsMachine, ModuleFileNameEndsInTheExecutable)
{
    wchar_t path[MAX_PATH];
    const DWORD n = sys::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // At least five characters are required before the last four are read as the suffix.
    ASSERT_GT(n, 4u);
    EXPECT_EQ(std::wstring(path + n - 4), L".exe");
}

}  // namespace
