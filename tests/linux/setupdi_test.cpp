#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "linuxbackend.h"
#include "linuxsetupdi.h"

namespace {

using namespace linuxsys;

// The real machine: this one has no USB storage, so the lists are empty,
// but the calls must behave as documented around them.
TEST(SetupDiMachine, ListsOpenWalkAndClose)
{
    LinuxBackend m;
    for (const GUID* cls : {&sysguid::kDiskInterface, &sysguid::kCdRomInterface}) {
        HDEVINFO set = m.SetupDiGetClassDevsW(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        DWORD count = 0;
        while (m.SetupDiEnumDeviceInterfaces(set, nullptr, cls, count, &data)) {
            // Whatever is attached must carry the Windows form the library parses.
            DWORD required = 0;
            EXPECT_FALSE(m.SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
            EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
            ++count;
        }
        EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        EXPECT_TRUE(m.SetupDiDestroyDeviceInfoList(set));
        EXPECT_FALSE(m.SetupDiDestroyDeviceInfoList(set));
        EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(m.SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SetupDiMachine, CallsOnOtherHandlesFail)
{
    LinuxBackend m;
    HANDLE event = m.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(m.SetupDiEnumDeviceInterfaces(event, nullptr, &sysguid::kDiskInterface, 0, &data));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(m.SetupDiDestroyDeviceInfoList(event));
    EXPECT_TRUE(m.CloseHandle(event));
}

// An interface path is looked up among the attached units, never handed to
// the file system, so a file that happens to bear its text is not opened.
TEST(SetupDiMachine, UnknownInterfacePathDoesNotOpen)
{
    LinuxBackend m;
    const wchar_t* path = L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#0123456789abcdef&0"
                          L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    HANDLE h = m.CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
