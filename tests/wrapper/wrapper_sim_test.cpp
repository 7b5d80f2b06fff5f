// The shipped wrapper, the library's mass-storage agent and device, against
// the simulated machine's camera: both sides of the handshake written apart.
#include <gtest/gtest.h>

#include "core/lmusbdefs.h"
#include "massstoragedeviceagentex.h"
#include "simmachine.h"

namespace {

// A 16-byte command block that SendCommand passes on as it stands. The first test expects the
// camera to record it, and the last expects the send to fail once the camera is gone.
const BYTE kDateTimeCdb[16] = {0xF0, 0xFF, 0x01, 0x07, 0xEA, 12, 17, 10, 15, 30, 0, 0, 0, 0, 0x4C, 0x9D};

// Members are built in order: machine first, then scope from it, then wrapper. They are destroyed
// in reverse, so the wrapper is gone before the machine it talks to.
class WrapperOnSimTest : public ::testing::Test {
protected:
    // Runs before every test body, so each RefreshDevices here lists under these ids.
    WrapperOnSimTest() : scope(machine) { wrapper.SetDeviceIds(L"DORV", L"Video Camera"); }

    sim::SimMachine machine;
    sim::ScopedMachine scope;
    C_MassStorageDeviceAgentEx wrapper{0};
};

TEST_F(WrapperOnSimTest, CameraIsFoundOpenedReauthorizedAndTakesTheDateAndTime)
{
    // A stick plugged beside the camera, so the count of 1 below shows that only the camera is
    // listed.
    machine.PlugStick();
    sim::SimCamera& camera = machine.PlugCamera();
    ASSERT_TRUE(wrapper.RefreshDevices(0, 1, 1));
    ASSERT_EQ(1, wrapper.GetDeviceCount());
    ASSERT_STREQ(L"dv20100302000001", wrapper.GetDeviceSerial(0));
    ASSERT_TRUE(wrapper.OpenDeviceAt(0));

    EXPECT_EQ(LMUSB_OK, wrapper.AuthorizeDeviceBySerial(L"dv20100302000001"));
    EXPECT_EQ(LMUSB_OK, wrapper.SendCommand(kDateTimeCdb, TRUE, nullptr, 0));
    ASSERT_EQ(1u, camera.DateTimes().size());
    EXPECT_EQ((sim::SimCamera::DateTime{0x07, 0xEA, 12, 17, 10, 15, 30}), camera.DateTimes()[0]);
}

TEST_F(WrapperOnSimTest, KeyTableMethodWithBothKeySets)
{
    machine.PlugCamera();
    // The loop variable is passed as RefreshDevices' first argument, and AuthorizeDeviceAt must
    // then succeed for that same listing.
    for (int32_t nKeySet : {0, 1}) {
        // A fresh list each time: a listed camera keeps the key set it was found
        // under, and re-authorization must use this one.
        C_MassStorageDeviceAgentEx fresh{0};
        fresh.SetDeviceIds(L"DORV", L"Video Camera");
        ASSERT_TRUE(fresh.RefreshDevices(nKeySet, 0, 1)) << nKeySet;
        ASSERT_EQ(1, fresh.GetDeviceCount()) << nKeySet;
        ASSERT_TRUE(fresh.OpenDeviceAt(0));
        EXPECT_EQ(LMUSB_OK, fresh.AuthorizeDeviceAt(0)) << nKeySet;
    }
}

TEST_F(WrapperOnSimTest, WrongAnswersAndToolUnitsAreNotListed)
{
    sim::SimCamera& camera = machine.PlugCamera();
    // RefreshDevices still returns true. A camera that answers the challenge wrongly is simply
    // left out of the list.
    camera.SetWrongChallengeAnswer(true);
    ASSERT_TRUE(wrapper.RefreshDevices(0, 1, 1));
    EXPECT_EQ(0, wrapper.GetDeviceCount());

    camera.SetWrongChallengeAnswer(false);
    // The challenge is answered correctly again, so only the mode keeps this camera out of the
    // list.
    camera.SetMode(sim::CameraMode::Internal);
    ASSERT_TRUE(wrapper.RefreshDevices(0, 1, 1));
    EXPECT_EQ(0, wrapper.GetDeviceCount());
}

TEST_F(WrapperOnSimTest, UnpluggedCameraFailsReauthorizationAndLeavesTheList)
{
    sim::SimCamera& camera = machine.PlugCamera();
    ASSERT_TRUE(wrapper.RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper.OpenDeviceAt(0));
    // Unplugged after opening, while the entry is still in the list.
    machine.Unplug(camera);

    // While still listed, the camera fails with NOT_AUTHORIZED. Once a refresh drops it, the same
    // call gives INVALID_DEVICE instead.
    EXPECT_EQ(LMUSB_ERR_NOT_AUTHORIZED, wrapper.AuthorizeDeviceBySerial(L"dv20100302000001"));
    EXPECT_EQ(LMUSB_DEV_ERR_REQUEST_FAILED, wrapper.SendCommand(kDateTimeCdb, TRUE, nullptr, 0));
    uint32_t dwError = 0;
    // The query itself returns LMUSB_OK and hands back the system error left by the failed send.
    EXPECT_EQ(LMUSB_OK, wrapper.GetLastErrorCode(&dwError));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED), dwError);

    // A refresh that finds nothing still succeeds and empties the list.
    ASSERT_TRUE(wrapper.RefreshDevices(0, 1, 1));
    EXPECT_EQ(0, wrapper.GetDeviceCount());
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper.AuthorizeDeviceBySerial(L"dv20100302000001"));
    // The last reference went with the list entry, so the handle is closed.
    EXPECT_EQ(0u, machine.OpenHandleCount(camera));
}

}  // namespace
