/*
 * Tests the simulated raw disks of SimMachine through sys:: file calls. A plain disk image is
 * plugged with a sector count; a camera disk shows a FAT16 volume whose data area holds sectors
 * answering from the simulated camera. Fixtures plug a disk under a ScopedMachine and open its
 * PhysicalDrive path. The tests cover aligned transfers, file-pointer rules, dismount counting,
 * sharing, injected faults, unplugging and drive numbering.
 */
#include <gtest/gtest.h>

#include "simtestutil.h"

namespace {

constexpr DWORD kSector = 512;

HANDLE OpenDisk(const sim::SimDiskImage& disk, DWORD access = GENERIC_READ | GENERIC_WRITE,
                DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
{
    return sys::CreateFileW(disk.PhysicalDrivePath().c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The 64-bit position is split into low and high parts. A valid position can have a low part equal
// to INVALID_SET_FILE_POINTER, so success also requires GetLastError to be ERROR_SUCCESS.
bool Seek(HANDLE h, uint64_t position)
{
    LONG high = static_cast<LONG>(position >> 32);
    return sys::SetFilePointer(h, static_cast<LONG>(position & 0xFFFFFFFF), &high, FILE_BEGIN) ==
               static_cast<DWORD>(position) &&
           sys::GetLastError() == ERROR_SUCCESS;
}

std::vector<uint8_t> ReadAt(HANDLE h, uint64_t sector, DWORD count = 1)
{
    // The 0xEE fill marks bytes never read. A failed seek or read returns an empty vector, and the
    // result is cut to the bytes actually read.
    std::vector<uint8_t> data(count * kSector, 0xEE);
    DWORD done = 0;
    if (!Seek(h, sector * kSector) || !sys::ReadFile(h, data.data(), count * kSector, &done, nullptr)) return {};
    data.resize(done);
    return data;
}

uint16_t Get16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

uint32_t Get32(const std::vector<uint8_t>& d, size_t at)
{
    // The top byte is widened before the shift so it never shifts into the sign bit of an int.
    return static_cast<uint32_t>(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24));
}

class DiskTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: the machine first, then the scope, then a
    // 100-sector disk, then the handle.
    DiskTest() : scope(m), disk(m.PlugDisk(100)), h(OpenDisk(disk)) {}
    ~DiskTest() override { sys::CloseHandle(h); }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    sim::SimDiskImage& disk;
    HANDLE h;
};

TEST_F(DiskTest, SectorsWrittenReadBackAndThePositionMoves)
{
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(disk.PhysicalDrivePath(), L"\\\\.\\PhysicalDrive1");
    std::vector<uint8_t> two(2 * kSector);
    // The i*7 pattern truncates to a byte. Sector 6 byte 1 is overall byte 513, hence (512 + 1) *
    // 7 below.
    for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(Seek(h, 5 * kSector));
    DWORD done = 0;
    ASSERT_TRUE(sys::WriteFile(h, two.data(), 2 * kSector, &done, nullptr));
    EXPECT_EQ(done, 2 * kSector);
    EXPECT_EQ(sys::SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7 * kSector);
    EXPECT_EQ(ReadAt(h, 5, 2), two);
    EXPECT_EQ(ReadAt(h, 4), std::vector<uint8_t>(kSector, 0));
    EXPECT_EQ(disk.Peek(6)[1], static_cast<uint8_t>((kSector + 1) * 7));
}

TEST_F(DiskTest, RawDiskRulesForTransfers)
{
    std::vector<uint8_t> buffer(4 * kSector, 0x11);
    DWORD done = 99;
    struct Case {
        const char* what;
        uint64_t position;
        DWORD size;
        bool write;
        BOOL ok;
        DWORD error;
        DWORD done;
    };
    // Sizes or positions that are not whole sectors fail with invalid parameter. A read from
    // sector 98 of 100 asking for 4 sectors returns the 2 that exist. A write across the end fails
    // whole, so sector 99 stays zero. Every failing call sets done to 0.
    const Case cases[] = {
        {"part of a sector", 0, 100, false, FALSE, ERROR_INVALID_PARAMETER, 0},
        {"from inside a sector", 10, kSector, false, FALSE, ERROR_INVALID_PARAMETER, 0},
        {"read across the end", 98 * kSector, 4 * kSector, false, TRUE, ERROR_SUCCESS, 2 * kSector},
        {"read at the end", 100 * kSector, kSector, false, TRUE, ERROR_SUCCESS, 0},
        {"write across the end", 99 * kSector, 2 * kSector, true, FALSE, sim::kErrorSectorNotFound, 0},
        {"read of nothing", 0, 0, false, TRUE, ERROR_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Seek(h, c.position));
        const BOOL ok = c.write ? sys::WriteFile(h, buffer.data(), c.size, &done, nullptr)
                                : sys::ReadFile(h, buffer.data(), c.size, &done, nullptr);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(sys::GetLastError(), c.error);
        }
        EXPECT_EQ(done, c.done);
    }
    EXPECT_EQ(disk.Peek(99), sim::SimDiskImage::Sector{});

    HANDLE reader = OpenDisk(disk, GENERIC_READ);
    EXPECT_FALSE(sys::WriteFile(reader, buffer.data(), kSector, &done, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    sys::CloseHandle(reader);
}

TEST_F(DiskTest, FilePointerMethodsAndLimits)
{
    EXPECT_EQ(sys::SetFilePointer(h, 1024, nullptr, FILE_BEGIN), 1024u);
    EXPECT_EQ(sys::SetFilePointer(h, -512, nullptr, FILE_CURRENT), 512u);
    // FILE_END on a 100-sector disk: 51200 - 512 = 99 * 512.
    EXPECT_EQ(sys::SetFilePointer(h, -512, nullptr, FILE_END), 99 * kSector);
    EXPECT_EQ(sys::SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // high = 1 asks for position 2^32. The returned low part is 0, which is why GetLastError is
    // checked.
    LONG high = 1;
    EXPECT_EQ(sys::SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(high, 1);
    // Sector 2^23 is byte 2^32, far past the 100-sector end.
    EXPECT_EQ(ReadAt(h, uint64_t{1} << 23).size(), 0u);  // beyond the end: nothing read
    // 7 is not a move method, so it fails with invalid parameter.
    EXPECT_EQ(sys::SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DiskTest, DismountIsCountedOrRefused)
{
    DWORD returned = 7;
    // Each accepted dismount is counted. Once refused, the call fails with the given error and the
    // count stays at 1.
    EXPECT_TRUE(sys::DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(disk.Dismounts(), 1u);
    disk.RefuseDismount(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(sys::DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(disk.Dismounts(), 1u);
}

TEST_F(DiskTest, ExclusiveOpenWaitsForOtherHandlesAndFaultsApply)
{
    // A share mode of 0 fails while h is open.
    EXPECT_EQ(OpenDisk(disk, GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Only the next request fails; the read after it succeeds.
    disk.FailNextRequests(1, ERROR_CRC);
    EXPECT_TRUE(ReadAt(h, 0).empty());
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_CRC));
    EXPECT_EQ(ReadAt(h, 0).size(), kSector);
    // The open handle outlives the unplug, but its reads then fail with device-not-connected.
    m.Unplug(disk);
    EXPECT_TRUE(ReadAt(h, 0).empty());
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

// Numbers start at 1 and reuse the lowest free number. An unplugged disk reports 0, and a drive
// number never plugged cannot be opened.
TEST(SimDiskNumbers, DrivesTakeTheLowestFreeNumberFromOne)
{
    sim::SimMachine m;
    auto& a = m.PlugDisk(8);
    auto& b = m.PlugDisk(8);
    EXPECT_EQ(a.PhysicalDriveNumber(), 1);
    EXPECT_EQ(b.PhysicalDriveNumber(), 2);
    m.Unplug(a);
    EXPECT_EQ(a.PhysicalDriveNumber(), 0);
    auto& c = m.PlugDisk(8);
    EXPECT_EQ(c.PhysicalDriveNumber(), 1);
    EXPECT_EQ(m.CreateFileW(L"\\\\.\\PhysicalDrive3", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr),
              INVALID_HANDLE_VALUE);
}

// --- The camera's raw-disk form ---------------------------------------------------

class CameraDiskTest : public ::testing::Test {
protected:
    CameraDiskTest() : scope(m), disk(m.PlugCameraDisk()), h(OpenDisk(disk)) {}
    ~CameraDiskTest() override { sys::CloseHandle(h); }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    sim::SimCameraDisk& disk;
    HANDLE h;
};

TEST_F(CameraDiskTest, VolumeHasTheCamerasFat16Shape)
{
    const auto mbr = ReadAt(h, 0);
    ASSERT_EQ(mbr.size(), kSector);
    // The first MBR partition entry's start sector, at offset 0x1C6, puts the volume at sector 63.
    EXPECT_EQ(Get32(mbr, 0x1C6), 63u);
    const auto boot = ReadAt(h, 63);
    // Boot sector fields checked: the jump bytes, OEM name, 512 bytes per sector, 4 reserved
    // sectors, 2 FATs, 512 root entries, 64 sectors per FAT, the volume serial and the type label.
    // 512 entries of 32 bytes fill 32 root sectors.
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(boot[2], 0x90);
    EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), "MSWIN4.1");
    EXPECT_EQ(Get16(boot, 11), 512);
    EXPECT_EQ(Get16(boot, 14), 4);
    EXPECT_EQ(boot[16], 2);
    EXPECT_EQ(Get16(boot, 17), 512);
    EXPECT_EQ(Get16(boot, 22), 64);
    EXPECT_EQ(Get32(boot, 0x27), 0x20100302u);
    EXPECT_EQ(std::string(boot.begin() + 54, boot.begin() + 62), "FAT16   ");
    // 63 + 4 reserved + 2 x 64 FAT sectors + 32 root directory sectors.
    EXPECT_EQ(disk.DataStart(), 227u);

    // The first FAT starts at 63 + 4 = 67. After the media entry, every entry is a bad-cluster
    // (0xFFF7) or end-of-chain (0xFFFF) mark, so no cluster is free for files.
    const auto fat = ReadAt(h, 67, 64);
    ASSERT_EQ(fat.size(), 64 * kSector);
    EXPECT_EQ(Get16(fat, 0), 0xFFF8);
    for (size_t e = 1; e < fat.size() / 2; ++e) {
        const uint16_t entry = Get16(fat, e * 2);
        ASSERT_TRUE(entry == 0xFFF7 || entry == 0xFFFF) << e;
    }
}

TEST_F(CameraDiskTest, VirtualSectorsAnswerFromTheCamera)
{
    // Sector offsets here are counted from the data start at 227. This one returns INQUIRY data
    // that follows the camera's current mode.
    const auto inquiry = ReadAt(h, 227 + 0x12);
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 12), "DORV");
    EXPECT_EQ(std::string(inquiry.begin() + 36, inquiry.begin() + 44), "LM-PROD.");
    disk.Camera().SetMode(sim::CameraMode::Internal);
    const auto internal = ReadAt(h, 227 + 0x12);
    EXPECT_EQ(std::string(internal.begin() + 36, internal.begin() + 44), "LM-TOOLS");

    // This sector spreads each descriptor byte over a 16-bit cell with the byte first, so
    // descriptor byte n sits at cells[2n].
    const auto cells = ReadAt(h, 227 + 0x30D4);
    EXPECT_EQ(cells[0], 18);  // bLength
    EXPECT_EQ(cells[2], 1);   // bDescriptorType, one byte per 16-bit cell
    EXPECT_EQ(cells[1], 0);
    EXPECT_EQ(cells[16] | (cells[18] << 8), 0x4C4D);  // idVendor at descriptor offset 8
    EXPECT_EQ(cells[20] | (cells[22] << 8), 0x0310);
    EXPECT_EQ(cells[24] | (cells[26] << 8), 0x0100);

    std::vector<uint8_t> block(kSector, 0);
    // A challenge block written to data start + 0x30F0 is answered in the sector after it.
    const uint8_t challenge[16] = {0xF0, 0xF0, 0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6, 0, 0, 0, 0, 0, 0x4C, 0x9D};
    std::copy(std::begin(challenge), std::end(challenge), block.begin());
    DWORD done = 0;
    ASSERT_TRUE(Seek(h, (227 + 0x30F0) * uint64_t{kSector}));
    ASSERT_TRUE(sys::WriteFile(h, block.data(), kSector, &done, nullptr));
    const auto answer = ReadAt(h, 227 + 0x30F1);
    EXPECT_EQ(answer[0], 0x59);
    EXPECT_EQ(answer[1], 0x8D);

    block[14] = 0;  // unsigned: refused
    ASSERT_TRUE(Seek(h, (227 + 0x30F0) * uint64_t{kSector}));
    ASSERT_TRUE(sys::WriteFile(h, block.data(), kSector, &done, nullptr));
    // A refused challenge reads back 0xFF.
    EXPECT_EQ(ReadAt(h, 227 + 0x30F1)[0], 0xFF);

    const uint8_t date[16] = {0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7, 0, 0, 0, 0, 0x4C, 0x9D};
    std::fill(block.begin(), block.end(), 0);
    std::copy(std::begin(date), std::end(date), block.begin());
    ASSERT_TRUE(Seek(h, (227 + 0x30F0) * uint64_t{kSector}));
    ASSERT_TRUE(sys::WriteFile(h, block.data(), kSector, &done, nullptr));
    // Writing this block to the same sector adds one entry to the camera's DateTimes record.
    ASSERT_EQ(disk.Camera().DateTimes().size(), 1u);
    EXPECT_EQ(disk.Camera().DateTimes()[0][6], 7);
}

}  // namespace
