/*
 * Tests the reference counting, interface lookup and record ownership of T_LMUsbDevice through
 * fakekind::Device, whose destructor logs its serial number into the fixture's World. Make returns
 * a device holding one reference. Each test therefore ends with exactly one Release, or checks
 * that the last Release destroys the device.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fakekind.h"

namespace {

class DeviceTest : public testing::Test {
protected:
    fakekind::Device* Make(const wchar_t* serial)
    {
        C_LMUsbDeviceInfo info;
        info.SetSerialNumber(serial);
        // Built with LMUSB_OK, so Open succeeds until a test changes the result; the caller owns
        // the single reference.
        return new fakekind::Device(info, world, LMUSB_OK);
    }
    fakekind::World world;
};

TEST_F(DeviceTest, ReferenceCountStartsAtOneAndTheLastReleaseDestroys)
{
    fakekind::Device* device = Make(L"A");
    // AddRef and Release return the new count: 1 -> 2 -> 1 -> 0, and only the drop to 0 destroys
    // the device.
    EXPECT_EQ(device->AddRef(), 2);
    EXPECT_EQ(device->Release(), 1);
    EXPECT_TRUE(world.destroyed.empty());
    EXPECT_EQ(device->Release(), 0);
    EXPECT_EQ(world.destroyed, (std::vector<std::wstring>{L"A"}));
}

TEST_F(DeviceTest, QueryInterfaceAnswersItsOwnNumbersOnly)
{
    fakekind::Device* device = Make(L"A");
    I_LMUsbDevice* piDevice = device;
    struct Case {
        int iid;
        int32_t result;
        void* expected;
    };
    // The device, HID and internal identifiers answer with the matching base pointer; the
    // mass-storage and disk identifiers, and the numbers 4, -1 and 0x10000, fail with E_FAIL.
    const Case cases[] = {
        {LMIID_USB_DEVICE, 0, piDevice},
        {LMIID_HID_DEVICE, 0, static_cast<I_LMHidDeviceEx*>(device)},
        {LMIID_USB_DEVICE_INTERNAL, 0, static_cast<I_LMUsbDeviceInternal*>(device)},
        {LMIID_MASS_STORAGE_DEVICE, E_FAIL, nullptr},
        {LMIID_STD_DISK_RW_DEVICE, E_FAIL, nullptr},
        {4, E_FAIL, nullptr},
        {-1, E_FAIL, nullptr},
        {0x10000, E_FAIL, nullptr},
    };
    int sentinel = 0;
    for (const Case& c : cases) {
        // The sentinel shows that a failed lookup leaves the out pointer as it was instead of
        // clearing it.
        void* out = &sentinel;
        EXPECT_EQ(device->QueryInterface(c.iid, &out), c.result) << c.iid;
        EXPECT_EQ(out, c.result == 0 ? c.expected : &sentinel) << c.iid;
        // The count stays 1 even after a successful lookup, so QueryInterface here adds no
        // reference and the one final Release is enough.
        EXPECT_EQ(device->RefCount(), 1) << c.iid;
    }
    device->Release();
}

TEST_F(DeviceTest, InternalInterfaceLeadsBackToTheSameDevice)
{
    fakekind::Device* device = Make(L"A");
    void* pvInternal = nullptr;
    void* pvDevice = nullptr;
    ASSERT_EQ(device->QueryInterface(LMIID_USB_DEVICE_INTERNAL, &pvInternal), 0);
    ASSERT_EQ(device->QueryInterface(LMIID_USB_DEVICE, &pvDevice), 0);
    auto* piInternal = static_cast<I_LMUsbDeviceInternal*>(pvInternal);
    // GetUsbDevice must give the same pointer as querying the device interface directly.
    EXPECT_EQ(piInternal->GetUsbDevice(), static_cast<I_LMUsbDevice*>(pvDevice));

    // The default shared open is the device's own open.
    EXPECT_EQ(piInternal->OpenShared(), LMUSB_OK);
    EXPECT_TRUE(piInternal->IsOpen());
    // The new result only affects the next Open; Close resets the open flag, so OpenShared really
    // calls Open again and reports the failure.
    device->SetOpenResult(LMUSB_DEV_ERR_OPEN_FAILED);
    device->Close();
    EXPECT_EQ(piInternal->OpenShared(), LMUSB_DEV_ERR_OPEN_FAILED);
    device->Release();
}

TEST_F(DeviceTest, DeviceKeepsItsOwnCopyOfTheRecord)
{
    auto record = std::make_unique<C_LMUsbDeviceInfo>();
    record->SetSerialNumber(L"SN-1");
    fakekind::Device* device = new fakekind::Device(*record, world, LMUSB_OK);
    // Deleting the caller's record before reading proves that the device copied it when it was
    // built.
    record.reset();
    I_LMUsbDeviceInfo* piInfo = device->GetDeviceInfo();
    // GetDeviceInfo hands out the same embedded record on every call.
    EXPECT_EQ(device->GetDeviceInfo(), piInfo);
    EXPECT_STREQ(piInfo->GetSerialNumber(), L"SN-1");
    device->Release();
}

}  // namespace
