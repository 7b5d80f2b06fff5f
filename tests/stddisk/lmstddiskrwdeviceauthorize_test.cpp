/*
 * Exercises the standard-disk authorizer step by step against a camera layout written to fake
 * drive 1 and opened shared. CheckFat16Layout validates the MBR partition, the FAT16 boot sector
 * and the first FAT sectors, and on success sets the device's sector base to the data area.
 * ReadDeviceDescriptor, CheckIdentity and ExchangeChallenge then read or write sectors relative to
 * that base. Authorize chains these checks and takes a mode flag that decides whether a camera or
 * a tools unit passes. The authorizer keeps the address of the fixture's param, so tests that
 * reassign param change what it compares against.
 */
#include "massstorage/lmstddiskrwdeviceauthorize.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>

#include "camera_image.h"
#include "fixedstring.h"
#include "massstorage/lmmassstoragedevice.h"
#include "stddisk/lmstddiskrwdevice.h"

namespace {

// A shared-open camera drive, the request the agent would make for it, and
// its authorizer.
class StdDiskAuthorizeTest : public ::testing::Test {
protected:
    // Mirrors the agent's refresh request for the camera, with the names and ids that the default
    // layout carries.
    void SetUp() override
    {
        CopyFixedString(stdDiskParam.tszVendorName, L"LMV", 32);
        CopyFixedString(stdDiskParam.tszProductName, L"Video Camera", 32);
        stdDiskParam.wVendorId = 0x1B3F;
        stdDiskParam.wProductId = 0x2002;
        stdDiskParam.wDeviceRelease = 0x0100;
        param = {LMUSB_PARAM_KIND_STD_DISK, 0, &stdDiskParam};
        C_LMUsbDeviceInfo info;
        info.SetDevicePath(fake::DrivePath(1).c_str());
        // The device is built from drive 1's path only; Plug opens it later.
        device = new C_LMStdDiskRWDevice(info);
    }
    void TearDown() override { device->Release(); }

    // Writes the layout and opens the drive as a refresh would.
    void Plug()
    {
        layout.WriteTo(machine.AddDisk(1));
        ASSERT_EQ(device->OpenShared(), LMUSB_OK);
        // Clearing transfers drops the reads made by the open, so later checks see only their own
        // I/O.
        machine.transfers.clear();
    }
    fake::Disk& Disk() { return machine.disks[1]; }
    bool ReadSectorBase(uint32_t& base)
    {
        // Relative sector 0 lands on the base; find it from what was read.
        machine.transfers.clear();
        uint8_t b[2];
        if (device->ReadSectors(0, b, 2) != LMUSB_OK || machine.transfers.empty()) return false;
        // A read of relative sector 0 lands on the base, so the last transfer position divided by
        // 512 is the absolute base sector; e.g. 227 * 512 gives 227.
        base = uint32_t(machine.transfers.back().position / 512);
        return true;
    }

    fake::DiskMachine machine;
    fake::CameraLayout layout;
    tagLMStdDiskParam stdDiskParam = {};
    tagLMUsbDeviceParam param = {};
    // Declared after param, so the address it keeps points at a constructed member, and later
    // assignments to param are seen by the authorizer.
    C_LMStdDiskRWDeviceAuthorize authorizer{&param};
    C_LMStdDiskRWDevice* device = nullptr;
};

TEST_F(StdDiskAuthorizeTest, CameraPassesInProductModeOnly)
{
    Plug();
    // The default camera identification passes only when Authorize is called with TRUE.
    EXPECT_TRUE(authorizer.Authorize(device, TRUE));
    EXPECT_FALSE(authorizer.Authorize(device, FALSE));
}

TEST_F(StdDiskAuthorizeTest, ToolsUnitPassesInInternalModeOnly)
{
    // A layout identifying as LM-TOOLS reverses the outcome and passes only with FALSE.
    layout.identification = "LM-TOOLS";
    Plug();
    EXPECT_TRUE(authorizer.Authorize(device, FALSE));
    EXPECT_FALSE(authorizer.Authorize(device, TRUE));
}

TEST_F(StdDiskAuthorizeTest, SectorBaseIsTheDataAreaAndInquiryIsReadThroughIt)
{
    Plug();
    ASSERT_TRUE(authorizer.Authorize(device, TRUE));
    uint32_t base = 0;
    ASSERT_TRUE(ReadSectorBase(base));
    // The base is partition start 63 plus the sectors before the data area, 4, 128 and 32, which
    // is 227.
    EXPECT_EQ(base, 63u + 4 + 128 + 32);

    machine.transfers.clear();
    EXPECT_TRUE(authorizer.CheckIdentity(device, TRUE));
    ASSERT_EQ(machine.transfers.size(), 1u);
    // CheckIdentity makes a single read at absolute sector 245, which is relative sector 18 from
    // base 227.
    EXPECT_EQ(machine.transfers[0].position, 245u * 512);
}

TEST_F(StdDiskAuthorizeTest, ClosedDeviceIsRefused)
{
    Plug();
    device->Close();
    // Authorize refuses once the shared handle is closed, even though the layout is valid.
    EXPECT_FALSE(authorizer.Authorize(device, TRUE));
}

TEST_F(StdDiskAuthorizeTest, DeviceOfAnotherKindIsRefused)
{
    Plug();
    C_LMUsbDeviceInfo info;
    info.SetDevicePath(fake::DrivePath(1).c_str());
    auto* massStorage = new C_LMMassStorageDevice(info);
    // GetStdDiskDevice returns null for a device that is not a standard disk, and Authorize
    // refuses that device.
    EXPECT_EQ(C_LMStdDiskRWDeviceAuthorize::GetStdDiskDevice(massStorage), nullptr);
    EXPECT_FALSE(authorizer.Authorize(massStorage, TRUE));
    massStorage->Release();
}

struct LayoutCase {
    const char* name;
    std::function<void(fake::CameraLayout&)> change;
    bool passes;
};

class StdDiskLayoutTest : public StdDiskAuthorizeTest, public ::testing::WithParamInterface<LayoutCase> {};

// Boot-sector refusals come before any FAT sector is read.
TEST_P(StdDiskLayoutTest, BootSectorDecides)
{
    // Each case alters the layout before it is written, so the boot sector itself is wrong.
    GetParam().change(layout);
    Plug();
    EXPECT_EQ(authorizer.CheckFat16Layout(device), GetParam().passes);
    if (!GetParam().passes) {
        // On refusal, the first FAT sector was never read, and the base overwritten from 1 to 0
        // shows that it was never set.
        EXPECT_FALSE(machine.Touched(layout.FatStart()));
        uint32_t base = 1;
        ASSERT_TRUE(ReadSectorBase(base));
        EXPECT_EQ(base, 0u) << "a refused layout leaves the base alone";
    }
}

// A short jump needs a NOP (0x90) third byte while a near jump (0xE9) takes any third byte;
// another OEM name, a FAT12 or FAT32 type, 1024-byte sectors, 256 root entries or 63 sectors per
// FAT are refused; a single FAT is still accepted.
INSTANTIATE_TEST_SUITE_P(
    BootSector, StdDiskLayoutTest,
    ::testing::Values(
        LayoutCase{"ShortJumpWithNop", [](auto& l) { l.jump[2] = 0x90; }, true},
        LayoutCase{"ShortJumpWithoutNop", [](auto& l) { l.jump[2] = 0x00; }, false},
        LayoutCase{"NearJumpAnyThirdByte", [](auto& l) { l.jump[0] = 0xE9, l.jump[1] = 0x12, l.jump[2] = 0x34; },
                   true},
        LayoutCase{"NoJump", [](auto& l) { l.jump[0] = 0x00; }, false},
        LayoutCase{"OtherOemName", [](auto& l) { l.oemName = "mkfs.fat"; }, false},
        LayoutCase{"Fat12Type", [](auto& l) { l.fatType = "FAT12   "; }, false},
        LayoutCase{"Fat32Type", [](auto& l) { l.fatType = "FAT32   "; }, false},
        LayoutCase{"RootOf256Entries", [](auto& l) { l.rootEntries = 256; }, false},
        LayoutCase{"SectorsOf1024Bytes", [](auto& l) { l.bytesPerSector = 1024; }, false},
        LayoutCase{"FatOf63Sectors", [](auto& l) { l.sectorsPerFat = 63; }, false},
        LayoutCase{"OneFat", [](auto& l) { l.fatCount = 1; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FatCase {
    const char* name;
    uint32_t entry;
    uint16_t value;
};

class StdDiskFatTest : public StdDiskAuthorizeTest, public ::testing::WithParamInterface<FatCase> {};

TEST_P(StdDiskFatTest, AnyUsableClusterInTheScannedSectorsRefusesTheDrive)
{
    Plug();
    // The entry is written after Plug straight onto the disk, so the boot sector still passes and
    // only the FAT scan can refuse.
    layout.SetFatEntry(Disk(), GetParam().entry, GetParam().value);
    EXPECT_FALSE(authorizer.CheckFat16Layout(device));
}

// Entry 0 must keep its media form, and no other scanned entry may be free, a chain link (entry
// 5000 pointing to 0x1389 = 5001) or 0xFFF8; entry 16383 = 64 * 256 - 1 is the last of 64 sectors
// of 256 two-byte entries.
INSTANTIATE_TEST_SUITE_P(Fat, StdDiskFatTest,
                         ::testing::Values(FatCase{"MediaEntryNotF8", 0, 0xFFFF},
                                           FatCase{"FreeSecondEntry", 1, 0x0000},
                                           FatCase{"ChainInTheMiddle", 5000, 0x1389},
                                           FatCase{"FreeLastScannedEntry", 64 * 256 - 1, 0x0000},
                                           FatCase{"ReservedValue", 300, 0xFFF8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StdDiskAuthorizeTest, OnlySixtyFourFatSectorsAreScanned)
{
    layout.sectorsPerFat = 80;
    Plug();
    // Entry 16384 is the first entry of FAT sector 64 counting from 0, which lies beyond the scan,
    // so a free value there goes unnoticed and that sector is never read.
    layout.SetFatEntry(Disk(), 64 * 256, 0x0000);
    EXPECT_TRUE(authorizer.CheckFat16Layout(device));
    EXPECT_FALSE(machine.Touched(layout.FatStart() + 64));
}

struct ReachCase {
    const char* name;
    std::function<void(fake::CameraLayout&, fake::Disk&)> change;
};

class StdDiskUnreachableLayoutTest : public StdDiskAuthorizeTest, public ::testing::WithParamInterface<ReachCase> {};

// Values read from the disk never wrap into a sector base.
TEST_P(StdDiskUnreachableLayoutTest, IsRefusedWithoutSettingABase)
{
    Plug();
    // The change is applied to the disk after Plug opened it, so the check reads the altered
    // sectors.
    GetParam().change(layout, Disk());
    EXPECT_FALSE(authorizer.CheckFat16Layout(device));
    // The base starts at 1, so reading 0 proves that nothing was set.
    uint32_t base = 1;
    ASSERT_TRUE(ReadSectorBase(base));
    EXPECT_EQ(base, 0u);
}

// A start equal to LMSD_REACHABLE_SECTORS, or 0xFFFFFFF0 where adding anything wraps 32 bits, is
// refused before a base is formed.
INSTANTIATE_TEST_SUITE_P(
    Reach, StdDiskUnreachableLayoutTest,
    ::testing::Values(
        ReachCase{"PartitionAtTheLimit", [](auto&, auto& d) { d.PutLe32(0x1C6, LMSD_REACHABLE_SECTORS); }},
        ReachCase{"PartitionFarOut", [](auto&, auto& d) { d.PutLe32(0x1C6, 0xFFFFFFF0u); }},
        ReachCase{"DataAreaBeyondReach",
                  [](auto& l, auto& d) {
                      // A valid boot sector near the limit whose FATs push the data area past it.
                      l.partitionStart = LMSD_REACHABLE_SECTORS - 200;
                      // 255 FATs of 0xFFFF sectors add 16,711,425 sectors past a start only 200
                      // below the limit.
                      l.fatCount = 255;
                      l.sectorsPerFat = 0xFFFF;
                      l.reservedSectors = 1;
                      // The disk is wiped and only the fields the check reads are rewritten at the
                      // standard FAT boot-sector offsets: bytes per sector at 11, reserved sectors
                      // at 14, FAT count at 16, root entries at 17, sectors per FAT at 22, and
                      // type at 54.
                      d.data.clear();
                      d.PutLe32(0x1C6, l.partitionStart);
                      const uint64_t boot = uint64_t(l.partitionStart) * 512;
                      d.Put(boot, l.jump, 3);
                      d.Put(boot + 3, l.oemName.data(), 8);
                      d.PutLe16(boot + 11, 512);
                      d.PutLe16(boot + 14, l.reservedSectors);
                      d.Put(boot + 16, &l.fatCount, 1);
                      d.PutLe16(boot + 17, 512);
                      d.PutLe16(boot + 22, l.sectorsPerFat);
                      d.Put(boot + 54, l.fatType.data(), 8);
                      // The first 64 FAT sectors get passing values, 0xFFF8 and then 0xFFFF, so
                      // only the data area's reach can cause the refusal.
                      for (uint32_t e = 0; e < 64 * 256; ++e)
                          d.PutLe16(l.FatStart() * 512 + 2 * e, e == 0 ? 0xFFF8 : 0xFFFF);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StdDiskAuthorizeTest, DescriptorIdsMustAllMatch)
{
    struct Case {
        const char* name;
        uint16_t vendor, product, release;
        bool passes;
    } cases[] = {
        {"all equal", 0x1B3F, 0x2002, 0x0100, true},
        {"other vendor", 0x1B40, 0x2002, 0x0100, false},
        {"other product", 0x1B3F, 0x2003, 0x0100, false},
        {"other release", 0x1B3F, 0x2002, 0x0101, false},
    };
    // Each case rewrites drive 1 and opens it again through Plug; only all three ids equal to the
    // request pass.
    for (const auto& c : cases) {
        layout.idVendor = c.vendor;
        layout.idProduct = c.product;
        layout.bcdDevice = c.release;
        Plug();
        EXPECT_EQ(authorizer.Authorize(device, TRUE), c.passes) << c.name;
    }
}

TEST_F(StdDiskAuthorizeTest, LaterFailureKeepsTheSectorBase)
{
    // Release 0x0200 fails the descriptor check, which runs after the layout check has set the
    // base.
    layout.bcdDevice = 0x0200;
    Plug();
    EXPECT_FALSE(authorizer.Authorize(device, TRUE));
    uint32_t base = 0;
    ASSERT_TRUE(ReadSectorBase(base));
    // The refused Authorize leaves the base at the start of the data area.
    EXPECT_EQ(base, layout.DataStart());
}

TEST_F(StdDiskAuthorizeTest, DescriptorTakesTheLowByteOfEachCell)
{
    // Each descriptor byte occupies a two-byte cell; the high byte is set to 0xAA and must be
    // ignored.
    layout.cellHighByte = 0xAA;
    Plug();
    ASSERT_TRUE(authorizer.CheckFat16Layout(device));
    uint8_t descriptor[18] = {};
    // 18 cells are read into 18 bytes.
    ASSERT_TRUE(authorizer.ReadDeviceDescriptor(device, descriptor, 18));
    const uint8_t expected[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x3F,
                                  0x1B, 0x02, 0x20, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    EXPECT_EQ(0, std::memcmp(descriptor, expected, 18));
    EXPECT_TRUE(authorizer.Authorize(device, TRUE));
}

TEST_F(StdDiskAuthorizeTest, UnreadableDescriptorStoresNothing)
{
    Plug();
    ASSERT_TRUE(authorizer.CheckFat16Layout(device));
    uint8_t out[300];
    std::memset(out, 0x77, sizeof(out));
    // 300 cells are 600 bytes: more than a sector and not whole sectors.
    EXPECT_FALSE(authorizer.ReadDeviceDescriptor(device, out, 300));
    // The first byte stays 0x77, so a failed read writes nothing to the output.
    EXPECT_EQ(out[0], 0x77);
    device->Close();
    // A closed device also fails without touching the output.
    EXPECT_FALSE(authorizer.ReadDeviceDescriptor(device, out, 18));
    EXPECT_EQ(out[0], 0x77);
}

TEST_F(StdDiskAuthorizeTest, IdsAndNamesNeedAStandardDiskRequest)
{
    EXPECT_TRUE(authorizer.MatchDeviceIds(0x1B3F, 0x2002, 0x0100));
    // An underscore in the product name matches the space in the request's name.
    EXPECT_TRUE(authorizer.MatchVendorProduct(L"LMV", L"Video_Camera"));
    tagLMMassStorageParam massStorage = {};
    // Reassigning param switches the kind the authorizer sees, and both matchers then refuse
    // whatever they are given.
    param = {LMUSB_PARAM_KIND_MASS_STORAGE, 0, &massStorage};
    EXPECT_FALSE(authorizer.MatchDeviceIds(0x1B3F, 0x2002, 0x0100));
    EXPECT_FALSE(authorizer.MatchVendorProduct(L"", L""));
}

struct IdentityCase {
    const char* name;
    const char* vendor;   // 8 bytes
    const char* product;  // 16 bytes
    const wchar_t* wantVendor;
    const wchar_t* wantProduct;
    bool passes;
};

class StdDiskIdentityTest : public StdDiskAuthorizeTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(StdDiskIdentityTest, VendorAndProductComeFromTheInquirySector)
{
    const IdentityCase& c = GetParam();
    // Vendor and product are written space-padded into their 8- and 16-byte inquiry fields; the
    // request names are set to compare against them.
    layout.vendor = c.vendor;
    layout.product = c.product;
    CopyFixedString(stdDiskParam.tszVendorName, c.wantVendor, 32);
    CopyFixedString(stdDiskParam.tszProductName, c.wantProduct, 32);
    Plug();
    ASSERT_TRUE(authorizer.CheckFat16Layout(device));
    EXPECT_EQ(authorizer.CheckIdentity(device, TRUE), c.passes);
}

// Trailing padding is dropped before comparing, so a request name with a trailing blank fails;
// blank fields never match, case is significant, and an underscore stands for a space.
INSTANTIATE_TEST_SUITE_P(
    Identity, StdDiskIdentityTest,
    ::testing::Values(
        IdentityCase{"ThreeLetterVendor", "LMV     ", "Video Camera    ", L"LMV", L"Video Camera", true},
        IdentityCase{"UnderscoreEqualsSpace", "LMV     ", "Video Camera    ", L"LMV", L"Video_Camera", true},
        IdentityCase{"FullWidthFields", "LUMACORE", "VideoCameraPen16", L"LUMACORE", L"VideoCameraPen16", true},
        IdentityCase{"BlankVendor", "        ", "Video Camera    ", L"", L"Video Camera", false},
        IdentityCase{"BlankProduct", "LMV     ", "                ", L"LMV", L"", false},
        IdentityCase{"CaseMatters", "LMV     ", "Video Camera    ", L"LMV", L"video camera", false},
        IdentityCase{"TrailingBlankIsNotPartOfTheName", "LMV     ", "Video Camera    ", L"LMV ", L"Video Camera",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StdDiskAuthorizeTest, ExchangeWritesTheBlockAndReadsTheAnswerSector)
{
    Plug();
    ASSERT_TRUE(authorizer.CheckFat16Layout(device));
    const uint64_t data = layout.DataStart();
    // Relative sector 0x30F1 holds the answer bytes, and sector 0x30F0 is pre-filled with 0xEE so
    // that any unwritten bytes would show.
    Disk().Put((data + 0x30F1) * 512, "\x5A\xC3", 2);
    Disk().Sector(data + 0x30F0).fill(0xEE);
    uint8_t cdb[16];
    for (int i = 0; i < 16; ++i) cdb[i] = uint8_t(0xF0 + i);
    uint8_t answer[2] = {};
    // The 16-byte block is written to relative sector 0x30F0, and the first two bytes of 0x30F1
    // are read back as the answer.
    ASSERT_TRUE(authorizer.ExchangeChallenge(device, cdb, answer));
    EXPECT_EQ(answer[0], 0x5A);
    EXPECT_EQ(answer[1], 0xC3);
    auto& block = Disk().Sector(data + 0x30F0);
    EXPECT_EQ(0, std::memcmp(block.data(), cdb, 16));
    EXPECT_EQ(block[16], 0) << "the block sector is written whole, zero-filled";
    EXPECT_EQ(block[511], 0);
}

TEST_F(StdDiskAuthorizeTest, NullDeviceIsACallerError)
{
    // A null device trips an assertion with that text instead of returning null.
    EXPECT_DEATH(C_LMStdDiskRWDeviceAuthorize::GetStdDiskDevice(nullptr), "NULL != piDevice");
}

}  // namespace
