/*
 * Drives a simulated vendor HID device through the real HID entry points. It covers the device's
 * listing and attributes, a two-byte answer to a four-byte challenge on the output/input and
 * feature report paths, notices stored with their report kind, preparsed capabilities, and
 * failures for wrong, partial, foreign and unplugged handles. The fixture plugs the device, loads
 * the HID library, resolves the four report calls and opens the device. Each test then sends
 * reports through those pointers and checks the device's recorded challenges and notices or the
 * machine's call log. A last test registers for HID interface broadcasts and checks which records
 * arrive.
 */
#include <gtest/gtest.h>

#include "simtestutil.h"

namespace {

template <typename Fn>
Fn Proc(HMODULE mod, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(sys::GetProcAddress(mod, name)));
}

class HidDeviceTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so scope installs m before the device is
    // plugged, and the library load and CreateFileW then go through that machine. The handle is
    // opened shared and overlapped, and the tests check that it is valid before relying on it.
    HidDeviceTest() : scope(m), hid(m.PlugVendorHid())
    {
        mod = sys::LoadLibraryW(L"Hid.dll");
        setFeature = Proc<PFN_HidD_SetFeature>(mod, "HidD_SetFeature");
        getFeature = Proc<PFN_HidD_GetFeature>(mod, "HidD_GetFeature");
        setOutput = Proc<PFN_HidD_SetOutputReport>(mod, "HidD_SetOutputReport");
        getInput = Proc<PFN_HidD_GetInputReport>(mod, "HidD_GetInputReport");
        h = sys::CreateFileW(hid.InterfacePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    // Closes the device handle before freeing the library; scope and m are destroyed after this.
    ~HidDeviceTest() override
    {
        sys::CloseHandle(h);
        sys::FreeLibrary(mod);
    }

    // One challenge exchange on one report path; the answer bytes or empty.
    std::vector<uint8_t> Exchange(bool feature, const std::array<uint8_t, 4>& challenge)
    {
        // The output report is the ID byte 0xF0 followed by the four challenge bytes, five bytes
        // in all.
        uint8_t out[5] = {0xF0, challenge[0], challenge[1], challenge[2], challenge[3]};
        if (!(feature ? setFeature : setOutput)(h, out, sizeof(out))) return {};
        // The answer report is read into a three-byte buffer that starts with the same ID byte.
        // Bytes 1 and 2 are the answer, low byte first.
        uint8_t in[3] = {0xF0, 0, 0};
        if (!(feature ? getFeature : getInput)(h, in, sizeof(in))) return {};
        return {in[1], in[2]};
    }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    sim::SimVendorHid& hid;
    // These are set in the constructor body, so they start out null.
    HMODULE mod = nullptr;
    PFN_HidD_SetFeature setFeature = nullptr;
    PFN_HidD_GetFeature getFeature = nullptr;
    PFN_HidD_SetOutputReport setOutput = nullptr;
    PFN_HidD_GetInputReport getInput = nullptr;
    HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(HidDeviceTest, ListedInTheHidClassWithAttributes)
{
    // The interface path is a fixed string. The vendor and product IDs in it match the attributes
    // checked below.
    EXPECT_EQ(hid.InterfacePath(), L"\\\\?\\hid#vid_1234&pid_5678#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    HDEVINFO set = sys::SetupDiGetClassDevsW(&sysguid::kHidInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA ifd{};
    ifd.cbSize = sizeof(ifd);
    // Exactly one HID interface is present: index 0 succeeds and index 1 fails.
    EXPECT_TRUE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kHidInterface, 0, &ifd));
    EXPECT_FALSE(sys::SetupDiEnumDeviceInterfaces(set, nullptr, &sysguid::kHidInterface, 1, &ifd));
    sys::SetupDiDestroyDeviceInfoList(set);

    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(Proc<PFN_HidD_GetAttributes>(mod, "HidD_GetAttributes")(h, &attributes));
    // The attributes call fills Size with the structure size, as well as the IDs and the version.
    EXPECT_EQ(attributes.Size, sizeof(HIDD_ATTRIBUTES));
    EXPECT_EQ(attributes.VendorID, 0x1234);
    EXPECT_EQ(attributes.ProductID, 0x5678);
    EXPECT_EQ(attributes.VersionNumber, 0x0100);
}

TEST_F(HidDeviceTest, ChallengeAnswersThePinnedVector)
{
    // (1 + 2 + 3 + 4) ^ 0xA55E, low byte first.
    EXPECT_EQ(Exchange(false, {1, 2, 3, 4}), (std::vector<uint8_t>{0x54, 0xA5}));
    // 4 x 0xFF = 0x03FC; 0x03FC ^ 0xA55E = 0xA6A2.
    EXPECT_EQ(Exchange(true, {0xFF, 0xFF, 0xFF, 0xFF}), (std::vector<uint8_t>{0xA2, 0xA6}));
    // Both exchanges are recorded as challenges. Only the first went through the output path, so
    // the call log holds one HidD_SetOutputReport call carrying the full five-byte report.
    ASSERT_EQ(hid.Challenges().size(), 2u);
    const auto calls = m.CallsTo("HidD_SetOutputReport");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, (std::vector<uint8_t>{0xF0, 1, 2, 3, 4}));
}

TEST_F(HidDeviceTest, AnswersOnlyOnItsReportPaths)
{
    struct Case {
        sim::SimVendorHid::Answers answers;
        bool outputInput;
        bool feature;
    };
    // Each setting decides which of the two report paths answers. A path that does not answer
    // makes Exchange return empty.
    const Case cases[] = {
        {sim::SimVendorHid::Answers::Both, true, true},
        {sim::SimVendorHid::Answers::OutputInput, true, false},
        {sim::SimVendorHid::Answers::Feature, false, true},
        {sim::SimVendorHid::Answers::Neither, false, false},
    };
    for (const auto& c : cases) {
        hid.SetAnswers(c.answers);
        EXPECT_EQ(!Exchange(false, {9, 8, 7, 6}).empty(), c.outputInput);
        EXPECT_EQ(!Exchange(true, {9, 8, 7, 6}).empty(), c.feature);
    }
    // When neither path answers, the output report itself is refused with ERROR_GEN_FAILURE, not
    // just the read that follows.
    hid.SetAnswers(sim::SimVendorHid::Answers::Neither);
    uint8_t out[5] = {0xF0, 1, 2, 3, 4};
    EXPECT_FALSE(setOutput(h, out, sizeof(out)));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(HidDeviceTest, WrongAnswerAndPartialReportsAreRefused)
{
    hid.SetWrongAnswer(true);
    // With the wrong answer set, the sum 1+2+3+4 = 10 gives 0xA555 instead of the correct 0xA554;
    // only the lowest bit differs.
    EXPECT_EQ(Exchange(false, {1, 2, 3, 4}), (std::vector<uint8_t>{0x55, 0xA5}));
    // A four-byte challenge report is one byte short of the five-byte form and is refused. A
    // four-byte input buffer is one byte longer than the three-byte answer and is refused too.
    uint8_t shortChallenge[4] = {0xF0, 1, 2, 3};
    EXPECT_FALSE(setOutput(h, shortChallenge, sizeof(shortChallenge)));
    uint8_t longAnswer[4] = {0xF0, 0, 0, 0};
    EXPECT_FALSE(getInput(h, longAnswer, sizeof(longAnswer)));
    EXPECT_FALSE(setOutput(h, nullptr, 5));
    // Only the error of the null-buffer call is checked: ERROR_INVALID_PARAMETER.
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(HidDeviceTest, NoticesAreKeptWithTheirReportKind)
{
    // Six-byte reports with ID 0xF1 are kept as notices rather than challenges, on either path.
    // Here their last byte tells the two apart.
    uint8_t opened[6] = {0xF1, 0x34, 0x12, 0x78, 0x56, 0xD0};
    uint8_t closing[6] = {0xF1, 0x34, 0x12, 0x78, 0x56, 0xD1};
    EXPECT_TRUE(setOutput(h, opened, sizeof(opened)));
    EXPECT_TRUE(setFeature(h, closing, sizeof(closing)));
    ASSERT_EQ(hid.Notices().size(), 2u);
    EXPECT_EQ(hid.Notices()[0].kind, sim::HidReportKind::Output);
    EXPECT_EQ(hid.Notices()[0].report[5], 0xD0);
    EXPECT_EQ(hid.Notices()[1].kind, sim::HidReportKind::Feature);
    EXPECT_EQ(hid.Notices()[1].report[5], 0xD1);
}

TEST_F(HidDeviceTest, PreparsedDataGivesTheCapabilitiesUntilFreed)
{
    auto getPreparsed = Proc<PFN_HidD_GetPreparsedData>(mod, "HidD_GetPreparsedData");
    auto freePreparsed = Proc<PFN_HidD_FreePreparsedData>(mod, "HidD_FreePreparsedData");
    auto getCaps = Proc<PFN_HidP_GetCaps>(mod, "HidP_GetCaps");
    PHIDP_PREPARSED_DATA data = nullptr;
    ASSERT_TRUE(getPreparsed(h, &data));
    HIDP_CAPS caps{};
    EXPECT_EQ(getCaps(data, &caps), HIDP_STATUS_SUCCESS);
    // The capabilities match the report sizes used above: a three-byte input answer and a six-byte
    // output notice.
    EXPECT_EQ(caps.InputReportByteLength, 3);
    EXPECT_EQ(caps.OutputReportByteLength, 6);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    // Freeing makes the data invalid: GetCaps then refuses it, and a second free fails.
    EXPECT_TRUE(freePreparsed(data));
    EXPECT_EQ(getCaps(data, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_FALSE(freePreparsed(data));
}

TEST_F(HidDeviceTest, UnpluggedDeviceAndOtherHandles)
{
    auto& cam = m.PlugCamera();
    HANDLE disk = simtest::Open(cam);
    uint8_t report[5] = {0xF0, 1, 2, 3, 4};
    // A disk handle passed to a HID report call fails with ERROR_INVALID_FUNCTION, not with an
    // invalid-handle error.
    EXPECT_FALSE(setOutput(disk, report, sizeof(report)));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    sys::CloseHandle(disk);

    // The HID handle opened before the unplug then fails as disconnected.
    m.Unplug(hid);
    EXPECT_FALSE(setOutput(h, report, sizeof(report)));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST(SimInterfaceBroadcast, RegisteredClassesHearArrivalAndRemoval)
{
    // There is no ScopedMachine here. The calls go straight to m's members, so no sys routing is
    // needed.
    sim::SimMachine m;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = sysguid::kHidInterface;
    HDEVNOTIFY reg = m.RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(0x10), &filter, 0);
    ASSERT_NE(reg, nullptr);

    auto& hid = m.PlugVendorHid();
    m.PlugCamera();  // a disk: its volume only, the HID registration does not match
    m.Unplug(hid);

    std::vector<sys::DeviceChange> changes;
    sys::DeviceChange change;
    while (m.PollDeviceChange(change)) changes.push_back(change);
    // Three broadcasts in order: the HID interface arrival, the camera's volume arrival, and the
    // HID interface removal.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].nEventType, static_cast<UINT>(DBT_DEVICEARRIVAL));
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(changes[0].data);
    EXPECT_EQ(record->dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
    EXPECT_TRUE(record->dbcc_classguid == sysguid::kHidInterface);
    // The interface path follows the fixed part of the record at dbcc_name. dbcc_size equals the
    // record size reported in the slot, so the size covers the name.
    EXPECT_EQ(std::wstring(reinterpret_cast<const WCHAR*>(changes[0].data +
                                                          offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))),
              hid.InterfacePath());
    EXPECT_EQ(record->dbcc_size, changes[0].dataSize);
    EXPECT_EQ(reinterpret_cast<const DEV_BROADCAST_HDR*>(changes[1].data)->dbch_devicetype,
              static_cast<DWORD>(DBT_DEVTYP_VOLUME));
    EXPECT_EQ(changes[2].nEventType, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(reinterpret_cast<const DEV_BROADCAST_HDR*>(changes[2].data)->dbch_devicetype,
              static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
}

}  // namespace
