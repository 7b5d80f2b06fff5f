/*
 * Tests the mass-storage enumerator and agent against fake::Machine. The enumerator tests feed
 * CreateDeviceInfo hand-built interface detail records, checking how it takes the serial number
 * from the path and which search parameters it copies into the record. An enumeration test checks
 * that disk interfaces are listed before CD-ROM ones. The agent tests set up a camera disk, a
 * memory stick and a camera CD-ROM, run Refresh with the fixture's parameters, and check which
 * units are listed and what AuthorizeDevice returns in each state.
 */
#include "massstorage/lmmassstoragedeviceagent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_scsi_machine.h"
#include "fixedstring.h"

namespace {

// Two hardware IDs separated by a null character, as a multi-string property holds them; the
// record must carry only the first.
const wchar_t kCameraId[] = L"USBSTOR\\DiskDORV____Video_Camera____1.00\0USBSTOR\\DiskDORV____Video_Camera____";
const wchar_t kCameraCdId[] = L"USBSTOR\\CdRomDORV____Video_Camera____1.00";
const wchar_t kStickId[] = L"USBSTOR\\DiskKINGSTONDataTraveler_3.0PMAP";

// This builds an interface path with the given class and serial after the revision mark.
std::wstring CameraPath(const wchar_t* pszKind, const wchar_t* pszSerial)
{
    return std::wstring(L"\\\\?\\usbstor#") + pszKind + L"&ven_dorv&prod_video_camera&rev_1.00#" + pszSerial +
           L"&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// An interface detail record as the system hands it over.
class Detail {
public:
    // The 8 extra characters leave room for the cbSize field ahead of DevicePath and for the
    // terminator.
    explicit Detail(const std::wstring& path) : m_words(path.size() + 8, 0)
    {
        // cbSize is the size of the fixed structure, not of the whole record, as the system sets
        // it.
        Get()->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        std::wmemcpy(Get()->DevicePath, path.c_str(), path.size() + 1);
    }
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W Get() { return reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(m_words.data()); }

private:
    std::vector<wchar_t> m_words;
};

class EnumeratorTest : public ::testing::Test {
protected:
    EnumeratorTest()
    {
        sMassStorageParam.i32ParamValue = 1;
        sMassStorageParam.i32KeySet = 1;
        sMassStorageParam.i32UseIds = 1;
        CopyFixedString(sMassStorageParam.tszVendorName, L"DORV", 32);
        CopyFixedString(sMassStorageParam.tszProductName, L"Video Camera", 32);
        // The second field is read back as the auth method; its value 1 is what the Camera fake
        // takes as the checksum challenge.
        sParam = {LMUSB_PARAM_KIND_MASS_STORAGE, 1, &sMassStorageParam};
    }

    std::unique_ptr<C_LMUsbDeviceInfo> Create(const std::wstring& path, const wchar_t* pszHardwareId = kCameraId)
    {
        // A fresh enumerator is made for each call. CreateDeviceInfo returns null for paths it
        // rejects, and the caller owns the result.
        C_LMMassStorageDeviceEnumerator enumerator(&sParam);
        Detail detail(path);
        return std::unique_ptr<C_LMUsbDeviceInfo>(enumerator.CreateDeviceInfo(detail.Get(), pszHardwareId));
    }

    tagLMMassStorageParam sMassStorageParam = {};
    tagLMUsbDeviceParam sParam = {};
};

TEST_F(EnumeratorTest, SerialIsTheSixteenCharactersAfterTheHashThatFollowsRev)
{
    // The serial is up to 16 characters after the first '#' that follows a lowercase "rev_", and
    // fewer are taken as they are. A path with no lowercase "rev_", no '#' after it, or no text at
    // all gives no record.
    struct {
        const wchar_t* path;
        const wchar_t* serial;  // null: no record
    } cases[] = {
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam&rev_1.00#ABCDEF0123456789XYZ", L"ABCDEF0123456789"},
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam&rev_1.00#12AB&0#{53f56307-b6bf}", L"12AB&0#{53f56307"},
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam&rev_1.00#AB", L"AB"},
        // The '#' before "rev" does not count; the one after does.
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam&rev_1.00&x#S1", L"S1"},
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam&rev_1.00", nullptr},
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam&REV_1.00#ABCDEF0123456789", nullptr},
        {L"\\\\?\\usbstor#disk&ven_dorv&prod_cam#ABCDEF0123456789", nullptr},
        {L"", nullptr},
    };
    for (const auto& c : cases) {
        auto pInfo = Create(c.path);
        if (c.serial == nullptr) {
            // The path length identifies the failing case in the message.
            EXPECT_EQ(nullptr, pInfo) << std::wstring(c.path).size();
            continue;
        }
        ASSERT_NE(nullptr, pInfo);
        EXPECT_STREQ(c.serial, pInfo->GetSerialNumber());
        EXPECT_STREQ(c.path, pInfo->GetDevicePath());
    }
}

TEST_F(EnumeratorTest, RecordCarriesTheFirstHardwareIdAndTheSearchParameters)
{
    auto pInfo = Create(CameraPath(L"disk", L"0123456789ABCDEF"));
    ASSERT_NE(nullptr, pInfo);
    // Mass-storage records carry no USB vendor or product number; both read 0xFFFF.
    EXPECT_EQ(0xFFFF, pInfo->GetVendorId());
    EXPECT_EQ(0xFFFF, pInfo->GetProductId());
    EXPECT_STREQ(L"USBSTOR\\DiskDORV____Video_Camera____1.00", pInfo->GetHardwareId());
    EXPECT_STREQ(L"DORV", pInfo->GetVendorName());
    EXPECT_STREQ(L"Video Camera", pInfo->GetProductName());
    EXPECT_EQ(LMUSB_PARAM_KIND_MASS_STORAGE, pInfo->GetParamKind());
    EXPECT_EQ(1, pInfo->GetAuthMethod());
    EXPECT_EQ(1, pInfo->GetParamValue());
    EXPECT_EQ(1, pInfo->GetKeySet());
}

TEST_F(EnumeratorTest, MissingHardwareIdGivesAnEmptyOne)
{
    // A null hardware ID still yields a record.
    auto pInfo = Create(CameraPath(L"disk", L"0123456789ABCDEF"), nullptr);
    ASSERT_NE(nullptr, pInfo);
    EXPECT_STREQ(L"", pInfo->GetHardwareId());
}

TEST_F(EnumeratorTest, ClassesAreDiskThenCdRom)
{
    C_LMMassStorageDeviceEnumerator enumerator(&sParam);
    GUID guid = {};
    ASSERT_TRUE(enumerator.GetClassGuid(0, &guid));
    EXPECT_TRUE(guid == sysguid::kDiskInterface);
    ASSERT_TRUE(enumerator.GetClassGuid(1, &guid));
    EXPECT_TRUE(guid == sysguid::kCdRomInterface);
    // Out-of-range class indices fail and leave the GUID untouched.
    for (int nClass : {-1, 2}) {
        GUID untouched = sysguid::kHidInterface;
        EXPECT_FALSE(enumerator.GetClassGuid(nClass, &untouched));
        EXPECT_TRUE(untouched == sysguid::kHidInterface);
    }
}

TEST_F(EnumeratorTest, DiskInterfacesComeBeforeCdRomInterfaces)
{
    fake::Machine machine;
    machine.AddUnit(1, CameraPath(L"cdrom", L"CD00000000000001"), kCameraCdId);
    machine.AddUnit(0, CameraPath(L"disk", L"DISK000000000001"), kCameraId);
    machine.AddUnit(1, CameraPath(L"cdrom", L"CD00000000000002"), kCameraCdId);
    // This disk path has no revision mark, gives no record, and is skipped by Next.
    machine.AddUnit(0, L"\\\\?\\ide#disk&no_revision_mark", kStickId);
    machine.AddUnit(0, CameraPath(L"disk", L"DISK000000000002"), kCameraId);

    C_LMMassStorageDeviceEnumerator enumerator(&sParam);
    ASSERT_TRUE(enumerator.Begin());
    std::vector<std::wstring> serials;
    while (C_LMUsbDeviceInfo* pInfo = enumerator.Next()) {
        serials.push_back(pInfo->GetSerialNumber());
        delete pInfo;
    }
    EXPECT_TRUE(enumerator.End());
    // Disks come first in the order they were added, then CD-ROMs, however the units were
    // interleaved.
    EXPECT_EQ((std::vector<std::wstring>{L"DISK000000000001", L"DISK000000000002", L"CD00000000000001",
                                         L"CD00000000000002"}),
              serials);
}

class AgentTest : public EnumeratorTest {
protected:
    AgentTest()
    {
        camera.method = 1;
        machine.AddUnit(0, CameraPath(L"disk", L"0123456789ABCDEF"), kCameraId, camera.Handler());
        machine.AddUnit(0, L"\\\\?\\usbstor#disk&ven_kingston&prod_dt&rev_pmap#STICK0000000001&0#{x}", kStickId,
                        stick.Handler());
        machine.AddUnit(1, CameraPath(L"cdrom", L"FEDCBA9876543210"), kCameraCdId, cameraCd.Handler());
        agent = CreateMassStorageDeviceAgent();
    }
    ~AgentTest() override
    {
        // The agent is released in the body, before the cameras and the machine it may still reach
        // are destroyed.
        if (agent) agent->Release();
    }

    fake::Machine machine;
    fake::Camera camera, cameraCd, stick;
    I_LMUsbDeviceAgent* agent = nullptr;
};

TEST_F(AgentTest, RefreshListsTheAuthorizedUnitsAndClosesThem)
{
    ASSERT_NE(nullptr, agent);
    EXPECT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    ASSERT_EQ(2, agent->GetDeviceCount());
    EXPECT_STREQ(L"0123456789ABCDEF", agent->GetDeviceInfo(0)->GetSerialNumber());
    EXPECT_STREQ(L"FEDCBA9876543210", agent->GetDeviceInfo(1)->GetSerialNumber());
    // Every handle Refresh opened was closed again.
    EXPECT_EQ(machine.opened.size(), static_cast<size_t>(machine.closes));
}

TEST_F(AgentTest, AuthorizeDeviceCodes)
{
    ASSERT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    ASSERT_EQ(2, agent->GetDeviceCount());
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, agent->AuthorizeDevice(-1));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, agent->AuthorizeDevice(2));

    // Listed but closed: the first command cannot reach it.
    size_t nCalls = machine.calls.size();
    // The device is listed but not opened, so no command is sent and authorization fails.
    EXPECT_EQ(LMUSB_ERR_NOT_AUTHORIZED, agent->AuthorizeDevice(0));
    EXPECT_EQ(nCalls, machine.calls.size());

    I_LMUsbDevice* piDevice = nullptr;
    // After GetDevice with TRUE the handshake reaches the unit and succeeds, and the device shares
    // the agent's record.
    ASSERT_EQ(LMUSB_OK, agent->GetDevice(0, TRUE, &piDevice));
    EXPECT_EQ(LMUSB_OK, agent->AuthorizeDevice(0));
    EXPECT_TRUE(piDevice->GetDeviceInfo() == agent->GetDeviceInfo(0));

    // A different identification in the INQUIRY reply makes the same unit unauthorized.
    camera.id = lmcam::kIdInternal;
    EXPECT_EQ(LMUSB_ERR_NOT_AUTHORIZED, agent->AuthorizeDevice(0));
    camera.id = lmcam::kIdProduct;

    // Changing the record's kind to standard disk makes the agent report no device, while the list
    // keeps both entries.
    agent->GetDeviceInfo(0)->SetParamKind(LMUSB_PARAM_KIND_STD_DISK);
    EXPECT_EQ(LMUSB_ERR_NO_DEVICE, agent->AuthorizeDevice(0));
    EXPECT_EQ(2, agent->GetDeviceCount());
    piDevice->Release();
}

TEST_F(AgentTest, ReauthorizationUsesTheParametersTheDeviceWasFoundUnder)
{
    // This selects the key-table method with key set 1, and both cameras expect that challenge.
    sParam.nMethod = 0;
    sMassStorageParam.i32KeySet = 1;
    camera.method = cameraCd.method = 0;
    ASSERT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    ASSERT_EQ(2, agent->GetDeviceCount());

    // The caller's records may be gone by now.
    sParam = {};
    sMassStorageParam = {};
    I_LMUsbDevice* piDevice = nullptr;
    ASSERT_EQ(LMUSB_OK, agent->GetDevice(1, TRUE, &piDevice));
    EXPECT_EQ(LMUSB_OK, agent->AuthorizeDevice(1));
    ASSERT_FALSE(machine.calls.empty());
    // The last command is the key set 1 challenge, so the agent kept its own copy of the
    // parameters given to Refresh.
    EXPECT_EQ(lmcam::kOpKeySet1, machine.calls.back().cdb[0]);
    piDevice->Release();
}

TEST_F(AgentTest, WithoutRequestedNamesNothingIsAccepted)
{
    // With no IDs and empty names, Refresh lists nothing and sends no challenge to any unit.
    sMassStorageParam.i32UseIds = 0;
    sMassStorageParam.tszVendorName[0] = L'\0';
    sMassStorageParam.tszProductName[0] = L'\0';
    EXPECT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    EXPECT_EQ(0, agent->GetDeviceCount());
    EXPECT_EQ(0, camera.challenges + cameraCd.challenges + stick.challenges);
}

}  // namespace
