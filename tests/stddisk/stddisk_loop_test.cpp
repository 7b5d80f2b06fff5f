// The standard-disk kind on the real Linux machine: a loop device holding a
// FAT16 volume made by mkfs.fat, reached as \\.\PhysicalDrive1.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "massstorage/lmstddiskrwdeviceauthorize.h"
#include "stddisk/lmstddiskrwdevice.h"
#include "stddisk/lmstddiskrwdeviceagent.h"
#include "sys.h"

namespace {

namespace fs = std::filesystem;

// Sector where the volume begins on the image: the MBR entry, mkfs.fat's --offset and every
// boot-sector read use it.
constexpr uint32_t kPartitionStart = 63;
// Volume size in KiB as given to mkfs.fat: 32768 KiB is 65536 sectors of 512 bytes, so the image
// holds 63 + 65536 = 65599 sectors.
constexpr uint32_t kVolumeKiB = 32768;

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command and returns its standard output with trailing newlines and spaces stripped,
// so the path losetup prints can be used directly; if popen fails the result is empty, which SetUp
// takes as no loop device.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), pipe)) out += line;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// FAT boot-sector fields are stored low byte first.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Each test gets its own image and loop device. SetUp formats the image, writes the MBR, attaches
// it, points drive 1 at it and installs the real backend before building the device; a missing
// tool or permission skips the test.
class LoopDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Have("losetup")) GTEST_SKIP() << "losetup is not installed";
        if (!Have("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
        // The process id keeps parallel runs out of each other's directories.
        m_dir = fs::temp_directory_path() / ("dorv-stddisk-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_image = m_dir / "disk.img";
        { std::ofstream(m_image, std::ios::binary); }
        // 63 × 512 + 32768 × 1024 = 33586688 bytes: the gap before the volume plus the volume.
        fs::resize_file(m_image, (uint64_t(kPartitionStart) * 512) + uint64_t(kVolumeKiB) * 1024);
        // FAT16 with 4 reserved sectors, 2 FATs, 512 root entries, 512-byte sectors, 2 sectors per
        // cluster, 63 hidden sectors and volume ID 0x12345678, placed 63 sectors in; the
        // boot-sector checks and PrepareCamera depend on these values.
        const std::string format = "mkfs.fat --offset=" + std::to_string(kPartitionStart) +
                                   " -F 16 -R 4 -f 2 -r 512 -S 512 -s 2 -h 63 -i 12345678 " + m_image.string() + " " +
                                   std::to_string(kVolumeKiB) + " >/dev/null 2>&1";
        if (std::system(format.c_str()) != 0) GTEST_SKIP() << "mkfs.fat could not format the image";
        // The MBR goes into sector 0, which lies before the formatted volume.
        WriteMbr();
        // -f takes a free loop device and --show prints its path; attaching needs root.
        m_loop = Output("losetup -f --show " + m_image.string() + " 2>/dev/null");
        if (m_loop.empty()) GTEST_SKIP() << "no loop device can be attached here (needs losetup and root)";

        ::setenv("DORV_PHYSICALDRIVE_1", m_loop.c_str(), 1);
        // Keep the probe off the host's own disks.
        for (int n = 2; n <= LMSD_DRIVE_COUNT; ++n)
            ::setenv(("DORV_PHYSICALDRIVE_" + std::to_string(n)).c_str(), "/nonexistent/dorv-stddisk", 1);
        m_previous = sys::Install(&sys::RealMachine());

        C_LMUsbDeviceInfo info;
        info.SetDevicePath(L"\\\\.\\PhysicalDrive1");
        m_device = new C_LMStdDiskRWDevice(info);
    }

    // Each step is guarded, so a skip partway through SetUp undoes only what was made; the device
    // is released before the backend is swapped back and the loop device detached.
    void TearDown() override
    {
        if (m_device) m_device->Release();
        if (m_previous) sys::Install(m_previous);
        for (int n = 1; n <= LMSD_DRIVE_COUNT; ++n) ::unsetenv(("DORV_PHYSICALDRIVE_" + std::to_string(n)).c_str());
        if (!m_loop.empty()) std::system(("losetup -d " + m_loop + " 2>/dev/null").c_str());
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // Fills the first partition slot at 0x1BE: type 0x06 (FAT16), start sector 63, length 65536
    // sectors, then the 0x55AA signature. Opening for in|out writes these 512 bytes without
    // truncating the image.
    void WriteMbr()
    {
        uint8_t mbr[512] = {};
        const uint32_t sectors = kVolumeKiB * 2;
        mbr[0x1C2] = 0x06;
        std::memcpy(mbr + 0x1C6, &kPartitionStart, 4);
        std::memcpy(mbr + 0x1CA, &sectors, 4);
        mbr[0x1FE] = 0x55;
        mbr[0x1FF] = 0xAA;
        std::fstream f(m_image, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char*>(mbr), sizeof(mbr));
    }

    // The boot sector as mkfs.fat wrote it, read through the device.
    std::vector<uint8_t> BootSector()
    {
        std::vector<uint8_t> boot(512);
        // An absolute read is not shifted by the sector base.
        EXPECT_EQ(m_device->ReadAbsoluteSectors(kPartitionStart, boot.data(), 512), LMUSB_OK);
        return boot;
    }

    // Turns the fresh volume into the camera's face: OEM name, a FAT of
    // bad-cluster and end-of-chain marks, the INQUIRY and descriptor sectors.
    void PrepareCamera(uint32_t& dataStart)
    {
        std::vector<uint8_t> boot = BootSector();
        // Bytes 3 to 10 of a FAT boot sector hold the OEM name.
        std::memcpy(boot.data() + 3, "MSWIN4.1", 8);
        ASSERT_EQ(m_device->WriteAbsoluteSectors(kPartitionStart, boot.data(), 512), LMUSB_OK);
        // Reserved-sector count at offset 14, here 4, so the first FAT starts at 63 + 4 = 67.
        const uint32_t fatStart = kPartitionStart + Le16(&boot[14]);
        // FAT count at offset 16 times sectors per FAT at offset 22, plus the root directory: 512
        // entries × 32 bytes = 32 sectors.
        dataStart = fatStart + boot[16] * Le16(&boot[22]) + 32;

        // 64 sectors make 16384 entries; entry 0 gets 0xFFF8 and all others 0xFFF7, the FAT16
        // bad-cluster mark, so no cluster is left free; only the first FAT copy is written.
        std::vector<uint8_t> fat(64 * 512);
        for (size_t e = 0; e < fat.size() / 2; ++e) {
            const uint16_t v = e == 0 ? 0xFFF8 : 0xFFF7;
            fat[2 * e] = uint8_t(v);
            fat[2 * e + 1] = uint8_t(v >> 8);
        }
        ASSERT_EQ(m_device->WriteAbsoluteSectors(fatStart, fat.data(), uint32_t(fat.size())), LMUSB_OK);

        // Virtual sector numbers are taken relative to the base, so these writes land inside the
        // data area.
        m_device->SetSectorBase(dataStart);
        uint8_t inquiry[50] = {};
        // INQUIRY data holds an 8-byte vendor at offset 8, a 16-byte product at 16 and a 4-byte
        // revision at 32, space padded; vendor and product match the names the authorizing test
        // passes.
        std::memcpy(inquiry + 8, "LMV     Video Camera    1.00LM-PROD.", 36);
        ASSERT_EQ(m_device->WriteSectors(LMSD_VSECTOR_INQUIRY, inquiry, sizeof(inquiry)), LMUSB_OK);
        const uint8_t descriptor[18] = {0x12, 1, 0, 2, 0, 0, 0, 0x40, 0x3F, 0x1B, 0x02, 0x20, 0x00, 0x01, 1, 2, 3, 1};
        uint8_t cells[36] = {};
        // Each descriptor byte goes to an even position; the odd bytes stay zero.
        for (int i = 0; i < 18; ++i) cells[2 * i] = descriptor[i];
        ASSERT_EQ(m_device->WriteSectors(LMSD_VSECTOR_DESCRIPTOR, cells, sizeof(cells)), LMUSB_OK);
        // Resetting the base to 0 means a nonzero base seen later can only come from
        // authorization.
        m_device->SetSectorBase(0);
    }

    fs::path m_dir;
    fs::path m_image;
    std::string m_loop;
    sys::Backend* m_previous = nullptr;
    C_LMStdDiskRWDevice* m_device = nullptr;
};

TEST_F(LoopDiskTest, RawSectorsOfTheVolume)
{
    ASSERT_EQ(m_device->OpenShared(), LMUSB_OK);
    std::vector<uint8_t> boot = BootSector();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[54]), 8), "FAT16   ");
    EXPECT_EQ(boot[0x27], 0x78);
    EXPECT_EQ(boot[0x2A], 0x12);

    // With base 1000, virtual sector 5 is absolute sector 1005.
    m_device->SetSectorBase(1000);
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = uint8_t(0xC0 + i);
    std::vector<uint8_t> dirty(512, 0xEE);
    // Filling the sector with 0xEE first shows whether a short write keeps or replaces the rest of
    // it.
    ASSERT_EQ(m_device->WriteAbsoluteSectors(1005, dirty.data(), 512), LMUSB_OK);
    ASSERT_EQ(m_device->WriteSectors(5, block, sizeof(block)), LMUSB_OK);

    std::vector<uint8_t> back(512, 0x11);
    ASSERT_EQ(m_device->ReadAbsoluteSectors(1005, back.data(), 512), LMUSB_OK);
    EXPECT_EQ(0, std::memcmp(back.data(), block, 16));
    // The 16-byte write replaced the whole sector: the bytes after it read as zero, not 0xEE.
    EXPECT_EQ(back[16], 0);
    EXPECT_EQ(back[511], 0);

    uint8_t two[2] = {};
    // A read shorter than a sector returns just its first bytes.
    ASSERT_EQ(m_device->ReadSectors(5, two, 2), LMUSB_OK);
    EXPECT_EQ(two[0], 0xC0);
    EXPECT_EQ(two[1], 0xC1);
}

TEST_F(LoopDiskTest, TransfersPastTheEndOfTheDiskFail)
{
    ASSERT_EQ(m_device->OpenShared(), LMUSB_OK);
    // The last sector is 65598; a two-sector read from it runs past the end and a write at 65599
    // starts past it; both fail whole.
    const uint32_t sectors = kPartitionStart + kVolumeKiB * 2;
    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(m_device->ReadAbsoluteSectors(sectors - 1, buffer.data(), 1024), LMUSB_DEV_ERR_REQUEST_FAILED);
    EXPECT_EQ(m_device->WriteAbsoluteSectors(sectors, buffer.data(), 512), LMUSB_DEV_ERR_REQUEST_FAILED);
}

TEST_F(LoopDiskTest, ProbeNamesTheDriveByItsVolumeSerial)
{
    tagLMStdDiskParam stdDisk = {};
    tagLMUsbDeviceParam param = {LMUSB_PARAM_KIND_STD_DISK, 0, &stdDisk};
    C_LMStdDiskRWDeviceEnumerator enumerator(&param);
    std::unique_ptr<C_LMUsbDeviceInfo> info(enumerator.Next());
    ASSERT_NE(info, nullptr);
    // The serial is the drive path followed by the volume ID in hex; drives 2 and up point
    // nowhere, so one device is listed.
    EXPECT_STREQ(info->GetSerialNumber(), L"\\\\.\\PhysicalDrive112345678");
    EXPECT_EQ(enumerator.Next(), nullptr);
}

TEST_F(LoopDiskTest, FreshFormatIsNotTheCameraButThePreparedOneIs)
{
    tagLMStdDiskParam stdDisk = {L"LMV", L"Video Camera", 0x1B3F, 0x2002, 0x0100};
    tagLMUsbDeviceParam param = {LMUSB_PARAM_KIND_STD_DISK, 0, &stdDisk};
    C_LMStdDiskRWDeviceAuthorize authorizer(&param);

    ASSERT_EQ(m_device->Open(), LMUSB_OK) << "the dismount and exclusive open of an unmounted loop device";
    // The open must succeed on an unmounted loop device before the layout can be checked.
    EXPECT_FALSE(authorizer.CheckFat16Layout(m_device)) << "mkfs.fat's OEM name and free clusters";

    uint32_t dataStart = 0;
    PrepareCamera(dataStart);
    // The same prepared volume authorizes with TRUE and not with FALSE.
    EXPECT_TRUE(authorizer.Authorize(m_device, TRUE));
    EXPECT_FALSE(authorizer.Authorize(m_device, FALSE));

    // The base now points at the data area.
    uint8_t viaBase[50] = {};
    // A virtual read through the base left by Authorize matches an absolute read at dataStart plus
    // the same sector, so the base equals dataStart.
    ASSERT_EQ(m_device->ReadSectors(LMSD_VSECTOR_INQUIRY, viaBase, sizeof(viaBase)), LMUSB_OK);
    std::vector<uint8_t> direct(512);
    ASSERT_EQ(m_device->ReadAbsoluteSectors(dataStart + LMSD_VSECTOR_INQUIRY, direct.data(), 512), LMUSB_OK);
    EXPECT_EQ(0, std::memcmp(viaBase, direct.data(), sizeof(viaBase)));
}

TEST_F(LoopDiskTest, DriveHeldExclusivelyElsewhereDoesNotOpen)
{
    // On Linux, O_EXCL on a block device without O_CREAT claims it exclusively; if that claim
    // fails, the test skips.
    const int holder = ::open(m_loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (holder < 0) GTEST_SKIP() << "the loop device cannot be held exclusively here";
    EXPECT_EQ(m_device->Open(), LMUSB_DEV_ERR_OPEN_FAILED);
    EXPECT_FALSE(m_device->IsOpen());
    // A shared open for probing still works.
    EXPECT_EQ(m_device->OpenShared(), LMUSB_OK);
    ::close(holder);
    // Once the holder closes, the exclusive open succeeds.
    EXPECT_EQ(m_device->Open(), LMUSB_OK);
}

}  // namespace
