#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linuxbackend.h"
#include "textconv.h"

namespace {

namespace fs = std::filesystem;

class LinuxFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("dorv-files-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::wstring Path(const char* name) const { return textconv::FromUtf8((m_dir / name).string()); }

    fs::path m_dir;
    linuxsys::LinuxBackend m;
};

TEST_F(LinuxFiles, WriteSeekReadRoundTrip)
{
    const std::wstring path = Path("data.bin");
    HANDLE h = m.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char text[] = "0123456789";
    DWORD done = 0;
    ASSERT_TRUE(m.WriteFile(h, text, 10, &done, nullptr));
    EXPECT_EQ(done, 10u);

    EXPECT_EQ(m.SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    char back[16] = {};
    ASSERT_TRUE(m.ReadFile(h, back, 3, &done, nullptr));
    EXPECT_EQ(std::string(back, done), "456");
    EXPECT_EQ(m.SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(m.SetFilePointer(h, -1, nullptr, FILE_END), 9u);
    // Reading past the end succeeds with what there is.
    ASSERT_TRUE(m.ReadFile(h, back, 16, &done, nullptr));
    EXPECT_EQ(std::string(back, done), "9");
    ASSERT_TRUE(m.ReadFile(h, back, 16, &done, nullptr));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(m.CloseHandle(h));
}

TEST_F(LinuxFiles, SeekRules)
{
    HANDLE h = m.CreateFileW(Path("s.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
    EXPECT_EQ(m.SetFilePointer(h, -101, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(m.SetFilePointer(h, 0, nullptr, FILE_CURRENT), 100u);  // unmoved

    // 5 GiB: the high part carries it.
    LONG high = 1;
    EXPECT_EQ(m.SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
    EXPECT_EQ(high, 1);
    // Without a high part a position beyond 4 GiB is refused.
    EXPECT_EQ(m.SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(m.SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    m.CloseHandle(h);
}

TEST_F(LinuxFiles, CreationDispositions)
{
    const std::wstring path = Path("d.bin");
    EXPECT_EQ(m.CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE h = m.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    m.CloseHandle(h);
    h = m.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    m.CloseHandle(h);
    EXPECT_EQ(m.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(m.CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, 99, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A read-only handle cannot write.
    h = m.CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD done = 7;
    EXPECT_FALSE(m.WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(done, 0u);
    m.CloseHandle(h);
}

TEST_F(LinuxFiles, PhysicalDriveFollowsItsVariable)
{
    // A disk image stands for the drive: sector 1 carries a mark.
    const fs::path image = m_dir / "disk.img";
    {
        std::vector<char> sectors(4 * 512, 0);
        sectors[512] = 'F', sectors[513] = 'A', sectors[514] = 'T';
        std::ofstream(image, std::ios::binary).write(sectors.data(), static_cast<std::streamsize>(sectors.size()));
    }
    ::setenv("DORV_PHYSICALDRIVE_7", image.c_str(), 1);
    EXPECT_EQ(linuxsys::LinuxBackend::HostPath(L"\\\\.\\PhysicalDrive7"), image.string());
    EXPECT_EQ(linuxsys::LinuxBackend::HostPath(L"\\\\.\\physicaldrive7"), image.string());

    HANDLE h = m.CreateFileW(L"\\\\.\\PhysicalDrive7", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(m.SetFilePointer(h, 512, nullptr, FILE_BEGIN), 512u);
    char sector[512];
    DWORD done = 0;
    ASSERT_TRUE(m.ReadFile(h, sector, 512, &done, nullptr));
    EXPECT_EQ(done, 512u);
    EXPECT_EQ(std::string(sector, 3), "FAT");
    // An OVERLAPPED record gives the offset without moving the pointer.
    OVERLAPPED at {};
    at.Offset = 3 * 512;
    ASSERT_TRUE(m.WriteFile(h, "END", 3, &done, &at));
    ASSERT_TRUE(m.ReadFile(h, sector, 3, &done, &at));
    EXPECT_EQ(std::string(sector, 3), "END");
    m.CloseHandle(h);
    ::unsetenv("DORV_PHYSICALDRIVE_7");
}

TEST_F(LinuxFiles, MalformedDeviceNamesOpenNothing)
{
    const wchar_t* names[] = {L"\\\\.\\PhysicalDrive", L"\\\\.\\PhysicalDriveX", L"\\\\.\\PhysicalDrive1x",
                              L"\\\\.\\PhysicalDrive99999", L"\\\\.\\C:", L"\\\\?\\usbstor#disk", L""};
    for (const wchar_t* name : names) {
        EXPECT_EQ(m.CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
            << textconv::ToUtf8(name);
    }
    EXPECT_EQ(m.CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(LinuxFiles, WholeDisksAreListedWithoutPartitionsOrLoops)
{
    for (unsigned i = 0; i < 64; ++i) {
        const std::string path = linuxsys::LinuxBackend::PhysicalDrivePath(i);
        if (path.empty()) break;
        const std::string name = path.substr(5);
        EXPECT_EQ(path.rfind("/dev/", 0), 0u);
        EXPECT_TRUE(fs::exists("/sys/block/" + name)) << path;
        EXPECT_NE(name.rfind("loop", 0), 0u) << path;
    }
}

}  // namespace
