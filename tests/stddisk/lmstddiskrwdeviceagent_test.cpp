/*
 * Drives the standard-disk enumerator and agent against a fake disk machine that records
 * drive-type queries, opens, seeks, ioctls and sleeps. The enumerator's Begin collects removable
 * letters from C onward, and each Next probes physical drives 1 to 32 in turn. It reads the first
 * MBR partition's start and the volume serial from that partition's boot sector, and names the
 * drive by its path plus the serial. The agent's Refresh runs that walk and keeps only the drives
 * its authorizer accepts; GetDevice and AuthorizeDevice then act on the kept entries by index. A
 * TestAgent subclass swaps the authorizer so that the agent's own result codes can be reached.
 */
#include "stddisk/lmstddiskrwdeviceagent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera_image.h"
#include "fixedstring.h"
#include "massstorage/lmstddiskrwdeviceauthorize.h"
#include "stddisk/lmstddiskrwdevice.h"

namespace {

// Bit of a drive letter in a logical-drive mask: 'A' is bit 0, so Letter('C') is 1 << 2 = 4.
constexpr DWORD Letter(char c) { return 1u << (c - 'A'); }

// The request of a standard-disk refresh for the camera.
struct Request {
    // Fills the standard-disk record with the camera's names and ids and points the generic param
    // at it.
    Request()
    {
        CopyFixedString(stdDisk.tszVendorName, L"LMV", 32);
        CopyFixedString(stdDisk.tszProductName, L"Video Camera", 32);
        stdDisk.wVendorId = 0x1B3F;
        stdDisk.wProductId = 0x2002;
        stdDisk.wDeviceRelease = 0x0100;
        // param holds the address of stdDisk, so a copied Request would still point at the
        // original's record.
        param = {LMUSB_PARAM_KIND_STD_DISK, 0, &stdDisk};
    }
    tagLMStdDiskParam stdDisk = {};
    tagLMUsbDeviceParam param = {};
};

// A disk whose first partition starts at `start` and carries `serial`.
void PlainDisk(fake::Disk& disk, uint32_t start, uint32_t serial)
{
    // Offset 0x1C6 is the starting-sector field of the first MBR partition entry, written
    // little-endian.
    disk.PutLe32(0x1C6, start);
    // The serial goes at offset 0x27 of the partition's first sector; start * 512 is widened to 64
    // bits so large starts do not overflow.
    disk.PutLe32(uint64_t(start) * 512 + 0x27, serial);
}

class StdDiskEnumeratorTest : public ::testing::Test {
protected:
    // E is the only letter marked removable, so Begin finds one usable letter and the walk can
    // proceed.
    void SetUp() override { machine.logicalDrives = Letter('C') | Letter('E'); machine.driveTypes[L'E'] = DRIVE_REMOVABLE; }
    // Runs Begin and then drains Next, collecting each serial and deleting each info, since Next
    // hands the object to the caller.
    std::vector<std::wstring> Walk()
    {
        std::vector<std::wstring> serials;
        EXPECT_TRUE(enumerator.Begin());
        while (C_LMUsbDeviceInfo* info = enumerator.Next()) {
            serials.push_back(info->GetSerialNumber());
            delete info;
        }
        return serials;
    }
    std::vector<int> DrivesOpened() const
    {
        std::vector<int> numbers;
        // Each open path begins with the 17 characters of \\.\PhysicalDrive, so substr(17) leaves
        // the number, e.g. 12 from \\.\PhysicalDrive12.
        for (const auto& o : machine.opens) numbers.push_back(std::stoi(o.path.substr(17)));
        return numbers;
    }

    fake::DiskMachine machine;
    Request request;
    // Declared after request, so the param address it takes refers to an already constructed
    // record.
    C_LMStdDiskRWDeviceEnumerator enumerator{&request.param};
};

TEST_F(StdDiskEnumeratorTest, RemovableLettersFromCOnward)
{
    // A and B are removable but come before C and are ignored, C is present but not removable, and
    // F is removable but absent from the mask, which leaves E, G and Z.
    machine.logicalDrives = Letter('A') | Letter('B') | Letter('C') | Letter('E') | Letter('G') | Letter('Z');
    machine.driveTypes = {{L'A', DRIVE_REMOVABLE}, {L'B', DRIVE_REMOVABLE}, {L'E', DRIVE_REMOVABLE},
                          {L'F', DRIVE_REMOVABLE}, {L'G', DRIVE_REMOVABLE}, {L'Z', DRIVE_REMOVABLE}};
    ASSERT_TRUE(enumerator.Begin());
    I_CLStringArray& letters = enumerator.GetRemovableDrives();
    ASSERT_EQ(letters.GetCount(), 3);
    EXPECT_STREQ(letters.GetAt(0), L"E");
    EXPECT_STREQ(letters.GetAt(1), L"G");
    EXPECT_STREQ(letters.GetAt(2), L"Z");
    // Only present letters are asked about, in their root form.
    EXPECT_EQ(machine.driveTypeQueries, (std::vector<std::wstring>{L"C:\\", L"E:\\", L"G:\\", L"Z:\\"}));

    // A second Begin starts the list again.
    machine.driveTypes.erase(L'G');
    // Removing G's type leaves E and Z, which shows the earlier list is cleared rather than
    // appended to.
    ASSERT_TRUE(enumerator.Begin());
    EXPECT_EQ(enumerator.GetRemovableDrives().GetCount(), 2);
}

TEST_F(StdDiskEnumeratorTest, NoRemovableLetterMeansNoSearch)
{
    machine.logicalDrives = Letter('A') | Letter('C');
    machine.driveTypes = {{L'A', DRIVE_REMOVABLE}};
    // A is removable but lies below C, so no usable letter exists; Begin fails and no physical
    // drive is opened.
    EXPECT_FALSE(enumerator.Begin());
    EXPECT_TRUE(machine.opens.empty());
}

TEST_F(StdDiskEnumeratorTest, DriveIsNamedByItsPathAndVolumeSerial)
{
    fake::Disk& disk = machine.AddDisk(3);
    // First partition at sector 63; the serial bytes at 63 * 512 + 0x27 appear as eight hex digits
    // after the path in the expected serial.
    disk.PutLe32(0x1C6, 63);
    disk.Put(63 * 512 + 0x27, "\x78\x56\x34\x12", 4);
    ASSERT_TRUE(enumerator.Begin());
    std::unique_ptr<C_LMUsbDeviceInfo> info(enumerator.Next());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetSerialNumber(), L"\\\\.\\PhysicalDrive312345678");
    EXPECT_STREQ(info->GetDevicePath(), L"\\\\.\\PhysicalDrive3");
    // A probed entry carries 0xFFFF for both ids, while its names come from the request record.
    EXPECT_EQ(info->GetVendorId(), 0xFFFF);
    EXPECT_EQ(info->GetProductId(), 0xFFFF);
    EXPECT_EQ(info->GetParamKind(), LMUSB_PARAM_KIND_STD_DISK);
    EXPECT_STREQ(info->GetVendorName(), L"LMV");
    EXPECT_STREQ(info->GetProductName(), L"Video Camera");
    EXPECT_STREQ(info->GetHardwareId(), L"");
    EXPECT_EQ(info->GetAuthMethod(), 0);
    // The probe shares reading only and holds no handle afterwards.
    ASSERT_FALSE(machine.opens.empty());
    // The last open is the probe of drive 3, checked for read access shared for reading only.
    EXPECT_EQ(machine.opens.back().access, static_cast<DWORD>(GENERIC_READ));
    EXPECT_EQ(machine.opens.back().share, static_cast<DWORD>(FILE_SHARE_READ));
    // Zero open handles shows that the probe closed its handle before Next returned.
    EXPECT_EQ(machine.OpenHandles(), 0u);
}

TEST_F(StdDiskEnumeratorTest, SerialIsEightUpperCaseDigits)
{
    PlainDisk(machine.AddDisk(1), 1, 0x00ABCDEF);
    // Serial 0x00ABCDEF keeps its leading zeros, so the suffix reads 00ABCDEF.
    EXPECT_EQ(Walk(), std::vector<std::wstring>{L"\\\\.\\PhysicalDrive100ABCDEF"});
}

TEST_F(StdDiskEnumeratorTest, ProbesDrivesOneToThirtyTwoThenStops)
{
    // Drives 0 and 33 carry valid disks but lie outside 1 to 32, so only drives 2 and 32 are
    // reported.
    PlainDisk(machine.AddDisk(0), 1, 0x11111111);  // the system disk is never probed
    PlainDisk(machine.AddDisk(2), 1, 0x22222222);
    PlainDisk(machine.AddDisk(32), 1, 0x32323232);
    PlainDisk(machine.AddDisk(33), 1, 0x33333333);
    EXPECT_EQ(Walk(), (std::vector<std::wstring>{L"\\\\.\\PhysicalDrive222222222", L"\\\\.\\PhysicalDrive3232323232"}));
    std::vector<int> expected;
    for (int n = 1; n <= 32; ++n) expected.push_back(n);
    // Every number from 1 to 32 is opened in order, including numbers with no disk behind them.
    EXPECT_EQ(DrivesOpened(), expected);

    machine.opens.clear();
    // Once the range is used up, Next returns null at once.
    EXPECT_EQ(enumerator.Next(), nullptr);
    EXPECT_TRUE(machine.opens.empty()) << "nothing is opened once the numbers are used up";
}

struct SkipCase {
    const char* name;
    // Turns a fresh drive 1 into one the probe must skip.
    void (*make)(fake::Disk&);
};

class StdDiskSkipTest : public StdDiskEnumeratorTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(StdDiskSkipTest, UnreadableDriveIsSkipped)
{
    // Drive 1 is broken in the way each case chooses and drive 2 is a plain disk, so the walk must
    // pass over drive 1, still report drive 2, and close any handle it opened on the way.
    GetParam().make(machine.AddDisk(1));
    PlainDisk(machine.AddDisk(2), 1, 0xCAFEF00D);
    EXPECT_EQ(Walk(), std::vector<std::wstring>{L"\\\\.\\PhysicalDrive2CAFEF00D"});
    EXPECT_EQ(machine.OpenHandles(), 0u);
}

// HeldForWriting has a valid layout but is held for writing; ShortSectorZero has no sectors to
// read; PartitionBeyondTheDisk points at sector 5000 of 100; 0x00400000 sectors is 2 GiB
// (0x80000000 bytes); and 0x00800000 * 512 is 2^32, which wraps to 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Skips, StdDiskSkipTest,
    ::testing::Values(
        SkipCase{"HeldForWriting", [](fake::Disk& d) { PlainDisk(d, 1, 1), d.heldForWriting = true; }},
        SkipCase{"ShortSectorZero", [](fake::Disk& d) { d.sectors = 0; }},
        SkipCase{"PartitionBeyondTheDisk", [](fake::Disk& d) { PlainDisk(d, 1, 1), d.PutLe32(0x1C6, 5000), d.sectors = 100; }},
        SkipCase{"PartitionAtTwoGiB", [](fake::Disk& d) { d.PutLe32(0x1C6, 0x00400000); }},
        SkipCase{"PartitionThatWouldWrapToZero", [](fake::Disk& d) { d.PutLe32(0x1C6, 0x00800000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StdDiskEnumeratorTest, UnreachablePartitionIsNotSoughtAtAll)
{
    // A start of 0x00800000 would put the boot sector at byte 2^32, and the probe rejects it
    // before issuing any seek.
    machine.AddDisk(1).PutLe32(0x1C6, 0x00800000);
    ASSERT_TRUE(enumerator.Begin());
    enumerator.Next();
    EXPECT_TRUE(machine.seeks.empty());
}

TEST_F(StdDiskEnumeratorTest, HasNoDeviceInstallationClasses)
{
    GUID guid = {};
    // Index 0 has no class GUID, and CreateDeviceInfo yields null even when given null arguments.
    EXPECT_FALSE(enumerator.GetClassGuid(0, &guid));
    EXPECT_EQ(enumerator.CreateDeviceInfo(nullptr, nullptr), nullptr);
}

// Agents whose authorizer can be swapped, to reach the agent's own checks.
class TestAgent : public C_LMStdDiskRWDeviceAgent {
public:
    // Real uses the agent's own authorizer, AcceptAll uses one that passes every device, and None
    // makes CreateAuthorizer return null.
    enum class Mode { Real, AcceptAll, None } mode = Mode::Real;
    C_LMUsbDeviceAuthorize* CreateAuthorizer(tagLMUsbDeviceParam* psParam) override
    {
        struct Accept : C_LMUsbDeviceAuthorize {
            BOOL Authorize(I_LMUsbDevice*, BOOL) override { return TRUE; }
        };
        switch (mode) {
        case Mode::AcceptAll: return new Accept;
        case Mode::None: return nullptr;
        // Real falls through to the base class with the same param.
        default: return C_LMStdDiskRWDeviceAgent::CreateAuthorizer(psParam);
        }
    }
};

class StdDiskAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only E exists and it is removable, so a refresh gets past the letter check.
        machine.logicalDrives = Letter('E');
        machine.driveTypes[L'E'] = DRIVE_REMOVABLE;
        agent = new TestAgent();
    }
    void TearDown() override
    {
        // Release drops the agent's reference; after that, no drive handle may remain open in any
        // test of this fixture.
        agent->Release();
        EXPECT_EQ(machine.OpenHandles(), 0u);
    }
    // Writes the fake camera's whole layout to a new disk with the given drive number.
    void PlugCamera(int number) { camera.WriteTo(machine.AddDisk(number)); }

    fake::DiskMachine machine;
    fake::CameraLayout camera;
    Request request;
    TestAgent* agent = nullptr;
};

TEST_F(StdDiskAgentTest, FactoryMakesAnEmptyAgent)
{
    I_LMUsbDeviceAgent* made = CreateStdDiskRWDeviceAgent();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetDeviceCount(), 0);
    // With no entries, even index 0 is out of range.
    EXPECT_EQ(made->AuthorizeDevice(0), LMUSB_ERR_INVALID_DEVICE);
    made->Release();
}

TEST_F(StdDiskAgentTest, RefreshListsTheCameraAmongOtherDrives)
{
    // Drive 1 has a valid partition and serial but not the camera layout, so the authorizer
    // refuses it and only drive 4 is kept.
    PlainDisk(machine.AddDisk(1), 63, 0x01020304);  // an ordinary stick
    PlugCamera(4);
    ASSERT_EQ(agent->Refresh(&request.param), LMUSB_OK);
    ASSERT_EQ(agent->GetDeviceCount(), 1);
    EXPECT_STREQ(agent->GetDeviceInfo(0)->GetSerialNumber(), L"\\\\.\\PhysicalDrive412345678");
    // The probe used a shared open and no dismount.
    EXPECT_TRUE(machine.ioctls.empty());
    EXPECT_TRUE(machine.sleeps.empty());
}

TEST_F(StdDiskAgentTest, SameCameraStaysTheSameEntry)
{
    PlugCamera(4);
    ASSERT_EQ(agent->Refresh(&request.param), LMUSB_OK);
    I_LMUsbDevice* first = nullptr;
    // FALSE asks for the device without opening it for use; the returned pointer carries a
    // reference that is released at the end.
    ASSERT_EQ(agent->GetDevice(0, FALSE, &first), LMUSB_OK);
    ASSERT_EQ(agent->Refresh(&request.param), LMUSB_OK);
    ASSERT_EQ(agent->GetDeviceCount(), 1);
    I_LMUsbDevice* second = nullptr;
    ASSERT_EQ(agent->GetDevice(0, FALSE, &second), LMUSB_OK);
    // The second refresh met the same serial and kept the existing object instead of making a new
    // one.
    EXPECT_EQ(first, second);
    first->Release();
    second->Release();
}

TEST_F(StdDiskAgentTest, NoRemovableLetterEmptiesTheList)
{
    PlugCamera(4);
    ASSERT_EQ(agent->Refresh(&request.param), LMUSB_OK);
    machine.driveTypes.clear();
    // With no removable letter, the refresh reports NO_DEVICE and also drops the entry it listed
    // before.
    EXPECT_EQ(agent->Refresh(&request.param), LMUSB_ERR_NO_DEVICE);
    EXPECT_EQ(agent->GetDeviceCount(), 0);
}

TEST_F(StdDiskAgentTest, ReauthorizesOpenCameraWithTheRefreshIds)
{
    PlugCamera(4);
    ASSERT_EQ(agent->Refresh(&request.param), LMUSB_OK);
    I_LMUsbDevice* device = nullptr;
    // TRUE opens the device for use; the single 200 ms sleep recorded by the fake marks that
    // exclusive open.
    ASSERT_EQ(agent->GetDevice(0, TRUE, &device), LMUSB_OK);
    EXPECT_EQ(machine.sleeps, std::vector<DWORD>{200}) << "use goes through the exclusive open";

    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_OK);
    // The caller's record is gone; the ids of the refresh still decide.
    request.stdDisk.wDeviceRelease = 0x9999;
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_OK);

    camera.bcdDevice = 0x0101;
    // Rewriting the camera with release 0x0101 makes its descriptor differ from the 0x0100 taken
    // at refresh, so the same open device is now refused.
    camera.WriteTo(machine.disks[4]);
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_ERR_NOT_AUTHORIZED);
    device->Release();
}

TEST_F(StdDiskAgentTest, ReauthorizationNeedsAnOpenDevice)
{
    PlugCamera(4);
    ASSERT_EQ(agent->Refresh(&request.param), LMUSB_OK);
    // The refresh closed its probe.
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_ERR_NOT_AUTHORIZED);
}

TEST_F(StdDiskAgentTest, AuthorizeDeviceResultCodes)
{
    PlugCamera(4);
    agent->mode = TestAgent::Mode::AcceptAll;
    // A mass-storage kind with no record; the AcceptAll authorizer still lets the camera into the
    // list.
    tagLMUsbDeviceParam massStorageKind = {LMUSB_PARAM_KIND_MASS_STORAGE, 0, nullptr};
    ASSERT_EQ(agent->Refresh(&massStorageKind), LMUSB_OK);
    ASSERT_EQ(agent->GetDeviceCount(), 1);
    // Indexes -1 and 1 fall outside the single entry; index 0 is in range, but its stored kind is
    // not standard disk, which gives NO_DEVICE.
    EXPECT_EQ(agent->AuthorizeDevice(-1), LMUSB_ERR_INVALID_DEVICE);
    EXPECT_EQ(agent->AuthorizeDevice(1), LMUSB_ERR_INVALID_DEVICE);
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_ERR_NO_DEVICE) << "a record of another kind";

    TestAgent fresh;
    // A second agent on the same fake machine is refreshed with the real authorizer, then switched
    // to None, so AuthorizeDevice has no authorizer and returns INVALID_PARAM.
    ASSERT_EQ(fresh.Refresh(&request.param), LMUSB_OK);
    ASSERT_EQ(fresh.GetDeviceCount(), 1);
    fresh.mode = TestAgent::Mode::None;
    EXPECT_EQ(fresh.AuthorizeDevice(0), LMUSB_ERR_INVALID_PARAM);
}

TEST_F(StdDiskAgentTest, RefreshWithoutIdsLeavesNothingToCompare)
{
    // A descriptor of all-zero ids is not mistaken for the missing ids.
    camera.idVendor = camera.idProduct = camera.bcdDevice = 0;
    PlugCamera(4);
    agent->mode = TestAgent::Mode::AcceptAll;
    // Standard-disk kind with a null record, so the refresh stores no ids.
    tagLMUsbDeviceParam noRecord = {LMUSB_PARAM_KIND_STD_DISK, 0, nullptr};
    ASSERT_EQ(agent->Refresh(&noRecord), LMUSB_OK);
    ASSERT_EQ(agent->GetDeviceCount(), 1);
    agent->mode = TestAgent::Mode::Real;
    I_LMUsbDevice* device = nullptr;
    ASSERT_EQ(agent->GetDevice(0, TRUE, &device), LMUSB_OK);
    // With no stored ids, the real check refuses even though the descriptor's ids are all zero.
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_ERR_NOT_AUTHORIZED);
    device->Release();
}

}  // namespace
