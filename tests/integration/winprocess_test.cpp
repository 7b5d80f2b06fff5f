// The built DORV.exe as Windows runs it: a windowed program whose text runs
// still reach the console or the pipes of whoever started it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "winexepath.h"

namespace {

using wintest::ExecutablePath;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, which the
// size check below then catches.
std::vector<unsigned char> ReadAll(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Assembles n bytes little-endian, with n at most 4; for example, bytes 4D 5A at offset 0 give
// 0x5A4D. b.at throws on a read past the end, so a truncated header makes the test fail rather
// than read stray memory.
uint32_t Le(const std::vector<unsigned char>& b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
    return v;
}

TEST(WindowsExecutable, IsAWindowedProgramForThisBuildsProcessor)
{
    const std::vector<unsigned char> image = ReadAll(ExecutablePath());
    // The image must reach past 0x3C, where the 4-byte offset of the PE signature is stored.
    ASSERT_GT(image.size(), 0x40u);
    ASSERT_EQ(Le(image, 0, 2), 0x5A4Du);  // "MZ"
    const size_t pe = Le(image, 0x3C, 4);
    ASSERT_EQ(Le(image, pe, 4), 0x00004550u);  // "PE\0\0"
    // The optional header follows the 4-byte signature and the 20-byte file header; the machine
    // field is the first field of that file header.
    const size_t optional = pe + 4 + 20;
    const uint32_t machine = Le(image, pe + 4, 2);
    const uint32_t magic = Le(image, optional, 2);
    // The expected machine follows the test's own pointer width, so the executable must be built
    // for the same processor as this test.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(machine, 0x8664u);
        EXPECT_EQ(magic, 0x20Bu);  // PE32+
    } else {
        EXPECT_EQ(machine, 0x14Cu);
        EXPECT_EQ(magic, 0x10Bu);  // PE32
    }
    // The subsystem field sits at the same place in both optional headers.
    EXPECT_EQ(Le(image, optional + 68, 2), 2u) << "not IMAGE_SUBSYSTEM_WINDOWS_GUI";
}

// exitCode starts at a value no case expects, so a process that never started cannot pass a check
// for exit code 0 or 2.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Reads until ReadFile fails or returns 0 bytes. With every write end closed, that happens once
// the child has exited and its output has been taken. The method blocks if any write end is still
// open.
std::string Drain(HANDLE pipe)
{
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    return text;
}

// Started the way a script starts it: standard output and error on pipes.
Outcome RunWithPipes(const std::wstring& args)
{
    Outcome run;
    // The pipe handles and NUL are made inheritable so the child can receive them; the read ends
    // have inheritance turned off again before the child starts.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe " << ::GetLastError();
        return run;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    // Standard input comes from NUL, so the child sees an empty input rather than the test's own.
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    // STARTF_USESTDHANDLES makes the child use the three handles below. They reach the child only
    // because inheritance is TRUE in the CreateProcessW call.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    // The path is quoted in case it holds spaces. line.data() is passed because CreateProcessW may
    // write into the command-line buffer.
    std::wstring line = L"\"" + ExecutablePath() + L"\" " + args;
    // The parent then closes its own copies of the write ends, so the child's exit leaves no
    // writer and Drain can end.
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    ::CloseHandle(nul);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW " << ::GetLastError();
    } else {
        // The texts are short: the pipes never fill, so reading after the end is
        // safe. No deadline of its own: CTest's timeout ends a hung program.
        EXPECT_EQ(::WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        ::GetExitCodeProcess(pi.hProcess, &run.exitCode);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        run.out = Drain(outRead);
        run.err = Drain(errRead);
    }
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return run;
}

// One run of the executable: the arguments, the exit code expected, and a regular expression that
// each output stream must contain.
struct TextRunCase {
    const char* name;
    const wchar_t* args;
    DWORD exitCode;
    const char* out;  // pattern searched in standard output
    const char* err;  // pattern searched in standard error
};

// "^$" asserts that a stream is empty. "\r?\n" accepts either line ending, and "[\s\S]*" spans the
// usage text's many lines.
const TextRunCase kTextRuns[] = {
    {"Help", L"--help", 0, "^Usage: DORV(\\.exe)? \\[[\\s\\S]*\\nSee README\\.txt\\.\\r?\\n$", "^$"},
    {"Version", L"--version", 0, "^DORV [0-9]+(\\.[0-9]+)*\\r?\\n$", "^$"},
    {"UnknownOption", L"--bogus", 2, "^$", "unknown option '--bogus'"},
    {"MissingArgument", L"--config", 2, "^$", "needs a file"},
};

// Lets gtest show a case by its name rather than as raw bytes.
void PrintTo(const TextRunCase& c, std::ostream* os) { *os << c.name; }

class WindowsTextRun : public ::testing::TestWithParam<TextRunCase> {};

TEST_P(WindowsTextRun, WritesToTheCallersPipesAndReturnsItsExitCode)
{
    const TextRunCase& c = GetParam();
    const Outcome run = RunWithPipes(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_search(run.out, std::regex(c.out))) << run.out;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(c.err))) << run.err;
}

// Names each instance after its case, for example
// Options/WindowsTextRun.WritesToTheCallersPipesAndReturnsItsExitCode/Help.
INSTANTIATE_TEST_SUITE_P(Options, WindowsTextRun, ::testing::ValuesIn(kTextRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Started from a console without redirection, as from a command prompt: the
// text lands in that console.
TEST(WindowsConsoleRun, VersionIsWrittenToTheParentConsole)
{
    // CONOUT$ opens the attached console's active screen buffer, or gives INVALID_HANDLE_VALUE
    // when the process has no console.
    HANDLE previous = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    // Wine started without a terminal has no console and cannot make one.
    if (previous == INVALID_HANDLE_VALUE && !::AllocConsole()) {
        // Setting DORV_REQUIRE_CONSOLE turns this skip into a failure on runs where a console must
        // exist.
        if (std::getenv("DORV_REQUIRE_CONSOLE")) FAIL() << "no console, though one was asked for";
        GTEST_SKIP() << "no console can be made here";
    }
    // A fresh, empty buffer is made active so that the child's text starts at cell (0,0) and
    // nothing earlier is read back with it.
    HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetConsoleActiveScreenBuffer(screen));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + ExecutablePath() + L"\" --version";
    // No standard handles are given and none are inherited, so the child can only write to the
    // console it shares with the test.
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 0xFFFFFFFF;
    ::GetExitCodeProcess(pi.hProcess, &exitCode);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);

    // Only the first 80 cells of the top row are read; read reports how many arrived.
    wchar_t cells[80] = {};
    DWORD read = 0;
    EXPECT_TRUE(::ReadConsoleOutputCharacterW(screen, cells, 80, COORD{0, 0}, &read));
    // The earlier buffer is made active again before the test's own buffer is closed.
    if (previous != INVALID_HANDLE_VALUE) {
        ::SetConsoleActiveScreenBuffer(previous);
        ::CloseHandle(previous);
    }
    ::CloseHandle(screen);
    EXPECT_EQ(exitCode, 0u);
    const std::wstring first(cells, read);
    // rfind with position 0 returns 0 only when the row starts with "DORV ".
    EXPECT_EQ(first.rfind(L"DORV ", 0), 0u) << std::string(first.begin(), first.end());
}

}  // namespace
