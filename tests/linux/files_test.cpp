/*
 * Tests the Linux backend's Windows-style file calls (CreateFileW dispositions, ReadFile,
 * WriteFile, SetFilePointer) and the mapping of \\.\PhysicalDriveN names to host paths through
 * DORV_PHYSICALDRIVE_N environment variables. LinuxFiles gives each test a fresh per-process
 * temporary directory and backend. LinuxDirectDisk builds a patterned image on a chosen file
 * system, probes whether that file system accepts O_DIRECT, and checks through the backend's
 * handle table whether the drive was opened that way. Environment variables are process-wide, so
 * each test that sets one also unsets it. Tests skip when the host lacks direct I/O, a tmpfs
 * /dev/shm, or losetup with root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        // The pid keeps concurrent test processes apart; tests within one process reuse the name,
        // which works because TearDown removes the directory after each test.
        m_dir = fs::temp_directory_path() / ("dorv-files-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // CreateFileW takes wide strings, so the host path is converted through UTF-8.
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
    // After reading 3 bytes from 4 the pointer is at 7, and 7 - 2 gives 5.
    EXPECT_EQ(m.SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
    // One byte before the end of the 10-byte file is position 9.
    EXPECT_EQ(m.SetFilePointer(h, -1, nullptr, FILE_END), 9u);
    // Reading past the end succeeds with what there is.
    ASSERT_TRUE(m.ReadFile(h, back, 16, &done, nullptr));
    EXPECT_EQ(std::string(back, done), "9");
    // A read at end of file still succeeds, with zero bytes, so end of file is not an error.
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
    // 100 - 101 would be -1, so the seek fails with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(m.SetFilePointer(h, -101, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(m.SetFilePointer(h, 0, nullptr, FILE_CURRENT), 100u);  // unmoved

    // 5 GiB: the high part carries it.
    LONG high = 1;
    // High 1 and low 0x40000000 together are 0x140000000, which is 4 GiB + 1 GiB. The low part is
    // returned and the high part is written back unchanged.
    EXPECT_EQ(m.SetFilePointer(h, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
    EXPECT_EQ(high, 1);
    // Without a high part a position beyond 4 GiB is refused.
    EXPECT_EQ(m.SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    // 7 is none of FILE_BEGIN, FILE_CURRENT or FILE_END.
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
    // OPEN_ALWAYS that creates the file reports ERROR_SUCCESS.
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    m.CloseHandle(h);
    h = m.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // CREATE_ALWAYS on an existing file succeeds but reports ERROR_ALREADY_EXISTS.
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    m.CloseHandle(h);
    EXPECT_EQ(m.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // 99 is not a creation disposition.
    EXPECT_EQ(m.CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, 99, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A read-only handle cannot write.
    h = m.CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The count starts at 7 to show that a failed write resets it to 0.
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
        // Bytes 512 to 514 are the start of sector 1.
        sectors[512] = 'F', sectors[513] = 'A', sectors[514] = 'T';
        std::ofstream(image, std::ios::binary).write(sectors.data(), static_cast<std::streamsize>(sectors.size()));
    }
    ::setenv("DORV_PHYSICALDRIVE_7", image.c_str(), 1);
    EXPECT_EQ(linuxsys::LinuxBackend::HostPath(L"\\\\.\\PhysicalDrive7"), image.string());
    // The device name matches regardless of case.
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
    // Offset 1536 is sector 3; the read uses the same record, so it returns the bytes just written
    // there.
    at.Offset = 3 * 512;
    ASSERT_TRUE(m.WriteFile(h, "END", 3, &done, &at));
    ASSERT_TRUE(m.ReadFile(h, sector, 3, &done, &at));
    EXPECT_EQ(std::string(sector, 3), "END");
    m.CloseHandle(h);
    ::unsetenv("DORV_PHYSICALDRIVE_7");
}

// ---- Whole disks past the page cache -------------------------------------

// A disk image in a directory on a file system that may or may not take
// direct I/O, reached as \\.\PhysicalDrive7.
class LinuxDirectDisk : public ::testing::Test {
protected:
    // 32768 bytes, or eight 4096-byte blocks, a multiple of both 512 and 4096.
    static constexpr size_t kImage = 8 * 4096;

    void TearDown() override
    {
        ::unsetenv("DORV_PHYSICALDRIVE_7");
        // m_dir stays empty if a test skipped before MakeImage ran.
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // An image of kImage bytes with a pattern in m_image, in base.
    bool MakeImage(const fs::path& base)
    {
        // The image goes under base rather than the temporary directory so that the test picks the
        // file system.
        m_dir = base / ("dorv-disk-" + std::to_string(::getpid()));
        std::error_code error;
        fs::create_directories(m_dir, error);
        if (error) return false;
        m_path = m_dir / "disk.img";
        m_image.resize(kImage);
        // i * 7 repeats every 256 bytes; adding the block index i / 4096 makes each 4096-byte
        // block differ, so a read from the wrong block does not match.
        for (size_t i = 0; i < kImage; ++i) m_image[i] = static_cast<char>(i * 7 + i / 4096);
        std::ofstream(m_path, std::ios::binary).write(m_image.data(), static_cast<std::streamsize>(kImage));
        ::setenv("DORV_PHYSICALDRIVE_7", m_path.c_str(), 1);
        return true;
    }
    bool TakesDirectIo() const
    {
        // An O_DIRECT open fails on file systems that refuse direct I/O, which makes it a probe.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECT);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    HANDLE Open()
    {
        return m.CreateFileW(L"\\\\.\\PhysicalDrive7", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    bool OpenedDirect(HANDLE h)
    {
        // Looks the handle up in the backend's table; a handle that is not a FileObject counts as
        // not direct.
        const auto file = m.Handles().GetAs<linuxsys::FileObject>(h);
        return file && (::fcntl(file->Fd(), F_GETFL) & O_DIRECT) != 0;
    }
    std::string OnDisk() const
    {
        std::ifstream in(m_path, std::ios::binary);
        // Reads the whole image from the host file, bypassing the backend.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir, m_path;
    std::vector<char> m_image;
    linuxsys::LinuxBackend m;
};

TEST_F(LinuxDirectDisk, UnalignedTransfersKeepTheirBytes)
{
    // The build tree is on a disk-backed file system, unlike /tmp often.
    ASSERT_TRUE(MakeImage(fs::current_path()));
    if (!TakesDirectIo()) GTEST_SKIP() << "no direct I/O on " << m_dir;
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(OpenedDirect(h));

    // Each case mixes offset, length and a buffer shifted off alignment by misalign bytes. For
    // example, {4095, 2, 3} crosses the 4096 boundary, {100, 9000, 5} spans three blocks, and
    // {kImage - 10, 10, 1} ends exactly at the image's end.
    struct Case {
        size_t offset, length, misalign;
    } cases[] = {
        {0, 4096, 0},         {512, 512, 0},  {1, 3, 1},          {4095, 2, 3},
        {100, 9000, 5},       {3 * 512, 3, 0}, {4096, 3 * 4096, 7}, {kImage - 10, 10, 1},
    };
    // The longest case is 3 * 4096 bytes with a misalign of 7, which fits within 4 * 4096 + 16.
    std::vector<char> storage(4 * 4096 + 16);
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
        char* buffer = storage.data() + c.misalign;
        // Read at the file pointer, which then moves by what was read.
        ASSERT_EQ(m.SetFilePointer(h, static_cast<LONG>(c.offset), nullptr, FILE_BEGIN), c.offset);
        DWORD done = 0;
        ASSERT_TRUE(m.ReadFile(h, buffer, static_cast<DWORD>(c.length), &done, nullptr));
        ASSERT_EQ(done, c.length);
        EXPECT_EQ(std::memcmp(buffer, m_image.data() + c.offset, c.length), 0);
        EXPECT_EQ(m.SetFilePointer(h, 0, nullptr, FILE_CURRENT), c.offset + c.length);

        // Write new bytes at an OVERLAPPED offset: only those change.
        for (size_t i = 0; i < c.length; ++i) buffer[i] = static_cast<char>(~m_image[c.offset + i]);
        // m_image mirrors the expected disk, so the whole-file comparison also proves that bytes
        // outside the range were untouched.
        std::memcpy(m_image.data() + c.offset, buffer, c.length);
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>(c.offset);
        ASSERT_TRUE(m.WriteFile(h, buffer, static_cast<DWORD>(c.length), &done, &at));
        EXPECT_EQ(done, c.length);
        // The byte count is also reported in the record's InternalHigh.
        EXPECT_EQ(at.InternalHigh, c.length);
        EXPECT_EQ(OnDisk(), std::string(m_image.data(), m_image.size()));
    }

    // A read across the end returns what there is; one at the end, nothing.
    char tail[64];
    DWORD done = 0;
    OVERLAPPED at {};
    // Five bytes remain before the end, so a 64-byte read returns 5.
    at.Offset = kImage - 5;
    ASSERT_TRUE(m.ReadFile(h, tail, sizeof tail, &done, &at));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::memcmp(tail, m_image.data() + kImage - 5, 5), 0);
    at.Offset = kImage;
    ASSERT_TRUE(m.ReadFile(h, tail, sizeof tail, &done, &at));
    EXPECT_EQ(done, 0u);
    // An image grows by the caller's bytes, not by whole blocks.
    at.Offset = kImage - 1;
    ASSERT_TRUE(m.WriteFile(h, "xyz", 3, &done, &at));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(fs::file_size(m_path), kImage + 2);
    EXPECT_EQ(OnDisk().substr(kImage - 1), "xyz");
    m.CloseHandle(h);
}

TEST_F(LinuxDirectDisk, LoopDiskIsWrittenThrough)
{
    ASSERT_TRUE(MakeImage(fs::current_path()));
    // 4096-byte logical blocks, so 512-byte alignment would not do.
    FILE* pipe = ::popen(("losetup -f --show --sector-size 4096 " + m_path.string() + " 2>/dev/null").c_str(), "r");
    char line[64] = {};
    // The device counts as attached only if losetup printed a /dev/loop name.
    const bool attached = pipe && std::fgets(line, sizeof line, pipe) && std::strncmp(line, "/dev/loop", 9) == 0;
    if (pipe) ::pclose(pipe);
    if (!attached) GTEST_SKIP() << "no loop device can be attached here (needs losetup and root)";
    std::string loop = line;
    // Strips the newline that fgets keeps.
    loop.erase(loop.find_last_not_of('\n') + 1);
    ::setenv("DORV_PHYSICALDRIVE_7", loop.c_str(), 1);

    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(OpenedDirect(h));
    // The backend's direct block size follows the loop device's 4096-byte sectors.
    EXPECT_EQ(m.Handles().GetAs<linuxsys::FileObject>(h)->DirectBlock(), 4096u);
    // The write reaches the image while the disk is still open, not when
    // the page cache is flushed.
    OVERLAPPED at {};
    // 4097 lies inside block 1, so the write is unaligned.
    at.Offset = 4097;
    DWORD done = 0;
    EXPECT_TRUE(m.WriteFile(h, "CMD", 3, &done, &at));
    EXPECT_EQ(done, 3u);
    std::memcpy(m_image.data() + 4097, "CMD", 3);
    EXPECT_EQ(OnDisk(), std::string(m_image.data(), m_image.size()));
    // A change under the disk is read, not the copy read before it.
    char back[3] = {};
    at.Offset = 2 * 4096 + 10;
    // This first read would leave a cached copy of the bytes if reads went through the page cache.
    EXPECT_TRUE(m.ReadFile(h, back, 3, &done, &at));
    {
        std::fstream image(m_path, std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(2 * 4096 + 10);
        image.write("ANS", 3);
    }
    ::sync();
    EXPECT_TRUE(m.ReadFile(h, back, 3, &done, &at));
    EXPECT_EQ(std::string(back, 3), "ANS");
    // Past the end of a disk a write fails and says how far it got.
    at.Offset = kImage - 2;
    EXPECT_FALSE(m.WriteFile(h, "wxyz", 4, &done, &at));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    EXPECT_LT(done, 4u);
    m.CloseHandle(h);
    // Detaches the loop device that the test attached.
    std::system(("losetup -d " + loop).c_str());
}

TEST_F(LinuxDirectDisk, WithoutDirectIoAnImageIsBuffered)
{
    struct statfs info {};
    // The buffered path needs a file system that refuses O_DIRECT, and tmpfs often does.
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    ASSERT_TRUE(MakeImage("/dev/shm"));
    // If this tmpfs accepts O_DIRECT, the buffered path cannot be reached here.
    if (TakesDirectIo()) GTEST_SKIP() << "this kernel's tmpfs takes direct I/O";
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(OpenedDirect(h));
    OVERLAPPED at {};
    // Two bytes at 4095 straddle a block boundary.
    at.Offset = 4095;
    DWORD done = 0;
    ASSERT_TRUE(m.WriteFile(h, "ab", 2, &done, &at));
    char back[2];
    ASSERT_TRUE(m.ReadFile(h, back, 2, &done, &at));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(std::string(back, 2), "ab");
    m.CloseHandle(h);
}

TEST_F(LinuxDirectDisk, PlainFilesStayBuffered)
{
    ASSERT_TRUE(MakeImage(fs::current_path()));
    // Opening by host path rather than by drive name must not turn on direct I/O.
    const std::wstring name = textconv::FromUtf8(m_path.string());
    HANDLE h = m.CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(OpenedDirect(h));
    m.CloseHandle(h);
}

TEST_F(LinuxFiles, MalformedDeviceNamesOpenNothing)
{
    // The names are a bare prefix, a non-digit, trailing junk after digits, a five-digit number, a
    // drive letter, a device-interface path and an empty string; each must fail to open.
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
    // PhysicalDrivePath returns an empty string past the last disk, so the loop ends there or
    // after 64 drives.
    for (unsigned i = 0; i < 64; ++i) {
        const std::string path = linuxsys::LinuxBackend::PhysicalDrivePath(i);
        if (path.empty()) break;
        // Drops the five characters of "/dev/" to get the block device's name.
        const std::string name = path.substr(5);
        EXPECT_EQ(path.rfind("/dev/", 0), 0u);
        // Every listed drive must be a whole disk under /sys/block, and the next check rejects
        // loop devices.
        EXPECT_TRUE(fs::exists("/sys/block/" + name)) << path;
        EXPECT_NE(name.rfind("loop", 0), 0u) << path;
    }
}

}  // namespace
