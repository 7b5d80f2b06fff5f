/*
 * Tests the process-level services of the simulated machine: named and unnamed mutexes, the module
 * file name, reading an ini file from the host disk, recorded debug output, message boxes,
 * metrics, common-control setup, the queue of device-change broadcasts, the call log, the run-time
 * random generator and the nesting of ScopedMachine. Most tests call through sys with a machine
 * installed. Some call the machine's members directly, which needs no scope.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "simmachine.h"

namespace {

const wchar_t kMutexName[] = L"Lumacor_Tavrel_2010_03_02";

TEST(SimMutex, FirstCreateOwnsSecondSeesAlreadyExists)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // The first create of a name makes the mutex, takes it because of TRUE, and sets
    // ERROR_SUCCESS.
    HANDLE first = sys::CreateMutexW(nullptr, TRUE, kMutexName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(m.MutexOwnedHere(kMutexName));

    // A second create of the same name returns a new handle to the same mutex with
    // ERROR_ALREADY_EXISTS and does not take the mutex.
    HANDLE second = sys::CreateMutexW(nullptr, TRUE, kMutexName);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    EXPECT_TRUE(sys::ReleaseMutex(first));
    EXPECT_FALSE(m.MutexOwnedHere(kMutexName));
    // Opening the existing mutex did not take it, so there is nothing to release.
    EXPECT_FALSE(sys::ReleaseMutex(second));
    EXPECT_EQ(sys::GetLastError(), sim::kErrorNotOwner);

    // The mutex lives as long as any handle to it is open. It still exists after the first close
    // and goes away with the second; closing that handle again fails.
    EXPECT_TRUE(sys::CloseHandle(first));
    EXPECT_TRUE(m.MutexExists(kMutexName));
    EXPECT_TRUE(sys::CloseHandle(second));
    EXPECT_FALSE(m.MutexExists(kMutexName));
    EXPECT_FALSE(sys::CloseHandle(second));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SimMutex, HeldByAnotherProcessGivesAlreadyExistsUntilLetGo)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // HoldMutex stands for another process holding the name. A create here gets a handle and
    // ERROR_ALREADY_EXISTS but no ownership, and closing that handle leaves the mutex in place.
    m.HoldMutex(kMutexName);
    HANDLE h = sys::CreateMutexW(nullptr, TRUE, kMutexName);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(m.MutexOwnedHere(kMutexName));
    EXPECT_TRUE(sys::CloseHandle(h));
    EXPECT_TRUE(m.MutexExists(kMutexName));

    // Once the outside hold is dropped and no handles remain, the name is gone, so the next create
    // makes the mutex and owns it again.
    m.ReleaseHeldMutex(kMutexName);
    EXPECT_FALSE(m.MutexExists(kMutexName));
    h = sys::CreateMutexW(nullptr, TRUE, kMutexName);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(m.MutexOwnedHere(kMutexName));
    sys::CloseHandle(h);
}

TEST(SimMutex, UnnamedMutexesAreDistinct)
{
    sim::SimMachine m;
    // This is called on m directly, without a scope. Each unnamed create makes a separate mutex,
    // so ERROR_ALREADY_EXISTS is never set.
    HANDLE a = m.CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE b = m.CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(a, b);
    EXPECT_TRUE(m.CloseHandle(a));
    EXPECT_TRUE(m.CloseHandle(b));
}

TEST(SimModule, ReportsTheConfiguredPathAndCutsToTheBuffer)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // The default module path ends in the executable name that is set again below.
    EXPECT_NE(m.ModuleFileName().find(L"DORV.exe"), std::wstring::npos);

    m.SetModuleFileName(L"C:\\Tools\\DORV.exe");
    wchar_t full[MAX_PATH];
    // "C:\\Tools\\" is 9 characters and the file name is 8, so the return is 17, the length
    // without the terminator.
    EXPECT_EQ(sys::GetModuleFileNameW(nullptr, full, MAX_PATH), 17u);
    EXPECT_STREQ(full, L"C:\\Tools\\DORV.exe");

    // One extra slot holds a sentinel that catches any write past the 8 characters passed.
    wchar_t small[8 + 1];
    small[8] = L'#';
    // A buffer that is too small gets 7 characters plus a terminator. The return equals the buffer
    // size, 8, the error is ERROR_INSUFFICIENT_BUFFER, and the sentinel stays in place.
    EXPECT_EQ(sys::GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_STREQ(small, L"C:\\Tool");
    EXPECT_EQ(small[8], L'#');

    // A module handle the machine does not know gives 0 and ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(sys::GetModuleFileNameW(reinterpret_cast<HMODULE>(0x4242), full, MAX_PATH), 0u);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(SimProfile, ReadsTheSettingFileFromTheHost)
{
    // The ini file is written to the real temp directory in binary mode, so its lines end with CR
    // LF exactly as written. The simulated profile calls read it from the host.
    const auto dir = std::filesystem::temp_directory_path() / "dorv_sim_profile_test";
    std::filesystem::create_directories(dir);
    const auto ini = dir / "DORV.ini";
    {
        std::ofstream out(ini, std::ios::binary);
        out << "[AppConfig]\r\nShow=0\r\nSendDateTimeCycle=250\r\nPID=Pen Camera\r\n";
    }
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    const std::wstring file = ini.wstring();
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"AppConfig", L"Show", 1, file.c_str()), 0u);
    // Section names match without regard to case.
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"appconfig", L"SendDateTimeCycle", 1000, file.c_str()), 250u);
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"AppConfig", L"Missing", 77, file.c_str()), 77u);
    wchar_t text[32];
    // The return is the number of characters copied without the terminator: 10 for the stored
    // value. A missing key copies the 4-character default and returns 4.
    EXPECT_EQ(sys::GetPrivateProfileStringW(L"AppConfig", L"PID", L"Video Camera", text, 32, file.c_str()), 10u);
    EXPECT_STREQ(text, L"Pen Camera");
    EXPECT_EQ(sys::GetPrivateProfileStringW(L"AppConfig", L"VID", L"DORV", text, 32, file.c_str()), 4u);
    EXPECT_STREQ(text, L"DORV");

    const std::wstring missing = (dir / "absent.ini").wstring();
    // A missing file gives the default and ERROR_FILE_NOT_FOUND. None of the checks above is
    // fatal, so the test reaches remove_all even when one of them fails.
    EXPECT_EQ(sys::GetPrivateProfileIntW(L"AppConfig", L"Show", 1, missing.c_str()), 1u);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    std::filesystem::remove_all(dir);
}

TEST(SimUi, TraceBoxesMetricsAndCommonControlsAreRecorded)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // Debug strings are kept word for word, line ending included, in call order.
    sys::OutputDebugStringW(L"EventType: 8000\r\n");
    sys::OutputDebugStringW(L"EventType: 7\r\n");
    ASSERT_EQ(m.DebugTrace().size(), 2u);
    EXPECT_EQ(m.DebugTrace()[0], L"EventType: 8000\r\n");
    EXPECT_EQ(m.DebugTrace()[1], L"EventType: 7\r\n");

    // No box is shown. The call returns IDOK and is recorded as caption, a bar, then text, with
    // the style flags as the first number in the call log.
    EXPECT_EQ(sys::MessageBoxW(nullptr, L"Unable to load 'Hid.dll' !!!", L"LumacorUsbLib.dll", MB_ICONWARNING), IDOK);
    ASSERT_EQ(m.MessageBoxes().size(), 1u);
    EXPECT_EQ(m.MessageBoxes()[0], L"LumacorUsbLib.dll|Unable to load 'Hid.dll' !!!");
    ASSERT_EQ(m.CallsTo("MessageBoxW").size(), 1u);
    EXPECT_EQ(m.CallsTo("MessageBoxW")[0].numbers[0], static_cast<uint64_t>(MB_ICONWARNING));

    EXPECT_EQ(sys::GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(sys::GetSystemMetrics(SM_CYICON), 32);

    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    EXPECT_TRUE(sys::InitCommonControlsEx(&icc));
    // A size other than sizeof(INITCOMMONCONTROLSEX) is refused.
    icc.dwSize = 4;
    EXPECT_FALSE(sys::InitCommonControlsEx(&icc));
}

TEST(SimDeviceChange, BroadcastsComeOutInOrderWithTheirRecords)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    sys::DeviceChange change;
    // The poll returns false on an empty queue.
    EXPECT_FALSE(sys::Hooks().PollDeviceChange(change));

    // Broadcasts come out in the order they were posted. The removal mask sets bits 3 and 5, that
    // is D: and F:.
    m.PostVolumeArrival(1u << 3);
    // A change posted without a record has a data size of 0.
    m.PostDeviceChange(DBT_DEVNODES_CHANGED, nullptr, 0);
    m.PostVolumeRemoval((1u << 3) | (1u << 5));
    EXPECT_EQ(m.PendingDeviceChanges(), 3u);

    ASSERT_TRUE(sys::Hooks().PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVICEARRIVAL));
    ASSERT_EQ(change.dataSize, sizeof(DEV_BROADCAST_VOLUME));
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(change.data);
    EXPECT_EQ(volume->dbcv_size, sizeof(DEV_BROADCAST_VOLUME));
    EXPECT_EQ(volume->dbcv_devicetype, static_cast<DWORD>(DBT_DEVTYP_VOLUME));
    EXPECT_EQ(volume->dbcv_unitmask, 1u << 3);

    ASSERT_TRUE(sys::Hooks().PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVNODES_CHANGED));
    EXPECT_EQ(change.dataSize, 0u);

    ASSERT_TRUE(sys::Hooks().PollDeviceChange(change));
    EXPECT_EQ(change.nEventType, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(change.data);
    EXPECT_EQ(volume->dbcv_unitmask, (1u << 3) | (1u << 5));
    EXPECT_FALSE(sys::Hooks().PollDeviceChange(change));
}

TEST(SimDeviceChange, OversizedRawRecordIsCutToTheSlot)
{
    sim::SimMachine m;
    // The record is 100 bytes larger than the slot in DeviceChange. It is cut to the slot size
    // rather than refused.
    std::vector<unsigned char> big(sizeof(sys::DeviceChange::data) + 100, 0xAB);
    m.PostDeviceChange(DBT_DEVICEARRIVAL, big.data(), static_cast<DWORD>(big.size()));
    sys::DeviceChange change;
    ASSERT_TRUE(m.PollDeviceChange(change));
    EXPECT_EQ(change.dataSize, sizeof(change.data));
}

TEST(SimCallLog, RecordsCallsInOrderAndClears)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    sys::srand(1234);
    sys::Sleep(10);
    HANDLE h = sys::CreateMutexW(nullptr, FALSE, L"x");
    // The call log holds each sys call in order, with its numeric arguments, its text argument and
    // its result, which here is the mutex handle.
    const auto calls = m.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "srand");
    EXPECT_EQ(calls[0].numbers.at(0), 1234u);
    EXPECT_EQ(calls[1].function, "Sleep");
    EXPECT_EQ(calls[1].numbers.at(0), 10u);
    EXPECT_EQ(calls[2].function, "CreateMutexW");
    EXPECT_EQ(calls[2].text, L"x");
    EXPECT_EQ(calls[2].result, reinterpret_cast<uintptr_t>(h));
    // ClearCalls empties the log.
    m.ClearCalls();
    EXPECT_TRUE(m.Calls().empty());
}

TEST(SimRand, IsTheWindowsRuntimeGenerator)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // The generator computes next = next * 214013 + 2531011 and returns bits 16 to 30. Seed 1
    // gives 2745024, and 2745024 >> 16 = 41.
    sys::srand(1);
    // The first values of the Windows C run-time generator seeded with 1.
    EXPECT_EQ(sys::rand(), 41);
    EXPECT_EQ(sys::rand(), 18467);
    EXPECT_EQ(sys::rand(), 6334);
}

}  // namespace

namespace {

TEST(SimScope, NestedScopesPutTheOuterMachineBack)
{
    // Captures whichever backend is current before the test, so the last check shows that both
    // scopes put it back.
    sys::Backend& before = sys::Current();
    sim::SimMachine outer;
    sim::SimMachine inner;
    {
        sim::ScopedMachine a(outer);
        EXPECT_EQ(&sys::Current(), &outer);
        {
            // Each scope saves the backend that was current when it was made and restores it when
            // destroyed. Leaving the inner scope therefore brings back outer, not the original
            // backend.
            sim::ScopedMachine b(inner);
            EXPECT_EQ(&sys::Current(), &inner);
        }
        EXPECT_EQ(&sys::Current(), &outer);
    }
    EXPECT_EQ(&sys::Current(), &before);
}

}  // namespace
