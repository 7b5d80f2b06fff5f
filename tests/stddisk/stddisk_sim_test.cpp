// The standard-disk kind against the simulated camera's raw-disk form: both
// sides must agree on the volume layout and on the virtual sectors.
#include <gtest/gtest.h>

#include <string>

#include "fixedstring.h"
#include "massstorage/lmcameraprotocol.h"
#include "massstorage/lmstddiskrwdeviceauthorize.h"
#include "simcameradisk.h"
#include "simmachine.h"
#include "stddisk/lmstddiskrwdevice.h"
#include "stddisk/lmstddiskrwdeviceagent.h"

namespace {

// The ScopedMachine is declared after the SimMachine, so the machine exists before the scope takes
// it and outlives it; param points at stdDisk, so a test that changes stdDisk changes what the
// next Refresh receives.
class StdDiskSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CopyFixedString(stdDisk.tszVendorName, L"DORV", 32);
        CopyFixedString(stdDisk.tszProductName, L"Video Camera", 32);
        stdDisk.wVendorId = 0x4C4D;
        stdDisk.wProductId = 0x0310;
        stdDisk.wDeviceRelease = 0x0100;
        agent = CreateStdDiskRWDeviceAgent();
        ASSERT_NE(agent, nullptr);
    }
    void TearDown() override { agent->Release(); }

    sim::SimMachine machine;
    sim::ScopedMachine scope{machine};
    tagLMStdDiskParam stdDisk = {};
    tagLMUsbDeviceParam param = {LMUSB_PARAM_KIND_STD_DISK, 0, &stdDisk};
    I_LMUsbDeviceAgent* agent = nullptr;
};

TEST_F(StdDiskSimTest, CameraDiskIsFoundOpenedAndReauthorized)
{
    // A plain stick beside the camera disk; the count of 1 shows only the camera disk qualifies.
    machine.PlugStick();
    sim::SimCameraDisk& disk = machine.PlugCameraDisk();
    ASSERT_EQ(agent->Refresh(&param), LMUSB_OK);
    ASSERT_EQ(agent->GetDeviceCount(), 1);
    EXPECT_EQ(std::wstring(agent->GetDeviceInfo(0)->GetSerialNumber()), disk.PhysicalDrivePath() + L"20100302");

    I_LMUsbDevice* device = nullptr;
    ASSERT_EQ(agent->GetDevice(0, TRUE, &device), LMUSB_OK);
    // Getting the device with TRUE dismounts the disk exactly once.
    EXPECT_EQ(disk.Dismounts(), 1u);
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_OK);

    // The embedded camera answers a checksum challenge written to the command sector.
    C_LMStdDiskRWDeviceAuthorize authorizer(&param);
    // Opcode and subcode, challenge bytes 1 to 7 at positions 2 to 8, and the two signature bytes
    // at 14 and 15.
    uint8_t cdb[16] = {lmcam::kOpVendor, lmcam::kSubChallenge, 1, 2, 3, 4, 5, 6, 7};
    cdb[14] = lmcam::kVendorSignature[0];
    cdb[15] = lmcam::kVendorSignature[1];
    uint8_t answer[2] = {};
    ASSERT_TRUE(authorizer.ExchangeChallenge(device, cdb, answer));
    // The checksum covers the CDB from byte 2 on, and the answer arrives high byte first.
    const uint16_t expected = lmcam::ChecksumAnswer(cdb + 2);
    EXPECT_EQ(answer[0], uint8_t(expected >> 8));
    EXPECT_EQ(answer[1], uint8_t(expected));

    machine.Unplug(disk);
    // Once unplugged, reauthorization fails even though the device handle is still held.
    EXPECT_EQ(agent->AuthorizeDevice(0), LMUSB_ERR_NOT_AUTHORIZED);
    device->Release();
}

TEST_F(StdDiskSimTest, ModeAndIdsDecide)
{
    sim::SimCameraDisk& disk = machine.PlugCameraDisk();
    disk.Camera().SetMode(sim::CameraMode::Internal);
    ASSERT_EQ(agent->Refresh(&param), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 0) << "a tools unit in product mode";

    disk.Camera().SetMode(sim::CameraMode::Product);
    // Product mode alone is not enough: the release must match too.
    stdDisk.wDeviceRelease = 0x0200;
    ASSERT_EQ(agent->Refresh(&param), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 0) << "another device release";

    stdDisk.wDeviceRelease = 0x0100;
    ASSERT_EQ(agent->Refresh(&param), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 1);
}

}  // namespace
