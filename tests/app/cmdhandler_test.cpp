// The vendor command block, the date-and-time payload, and the handler on
// the simulated machine.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "massstorage/lmcameraprotocol.h"
#include "tavrelsendsession.h"
#include "tavreltestenv.h"
#include "usbcmdhandler.h"

namespace {

using Block = std::array<BYTE, 16>;
using tavreltest::TavrelEnv;

struct DateCase {
    SYSTEMTIME st;
    // The expected bytes are compared against the block, not derived here.
    std::array<BYTE, 14> head;  // bytes 0 to 13 of the command block
};

class DateTimeCommandTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTimeCommandTest, PayloadAndBlockCarryTheLocalTime)
{
    BYTE payload[7];
    // Each case builds the 7-byte payload with code 1, so the payload fills block bytes 3 to 9 and
    // bytes 10 to 13 stay zero.
    CTavrelSendSession::BuildDateTimePayload(GetParam().st, payload);
    Block block{};
    ASSERT_TRUE(CUsbCmdHandler::BuildVendorCommand(block.data(), payload, 7, 1));
    EXPECT_TRUE(std::equal(GetParam().head.begin(), GetParam().head.end(), block.begin()));
    // The last two bytes are always the signature, whatever the date.
    EXPECT_EQ(block[14], lmcam::kVendorSignature[0]);
    EXPECT_EQ(block[15], lmcam::kVendorSignature[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateTimeCommandTest,
    ::testing::Values(
        DateCase{TavrelEnv::Time(2010, 8, 20, 9, 5, 7),
                 {0xF0, 0xFF, 0x01, 0x07, 0xDA, 0x08, 0x14, 0x09, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00}},
        DateCase{TavrelEnv::Time(2011, 1, 1, 0, 0, 0),
                 {0xF0, 0xFF, 0x01, 0x07, 0xDB, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        DateCase{TavrelEnv::Time(2000, 12, 31, 23, 59, 59),
                 {0xF0, 0xFF, 0x01, 0x07, 0xD0, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x00, 0x00, 0x00, 0x00}}));

TEST(VendorCommandTest, PayloadLengthsFromEmptyToElevenFillTheBlockAndLongerAreRefused)
{
    const BYTE payload[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (uint32_t n = 0; n <= 11; ++n) {
        Block block;
        // 0xEE marks bytes that were never written, so the zero fill after the payload shows up.
        block.fill(0xEE);
        ASSERT_TRUE(CUsbCmdHandler::BuildVendorCommand(block.data(), payload, n, 0x42)) << n;
        EXPECT_EQ(block[0], 0xF0);
        EXPECT_EQ(block[1], 0xFF);
        EXPECT_EQ(block[2], 0x42);
        // For length n, the first n payload bytes are copied and the rest of the 11 are zero; n =
        // 0 leaves all 11 zero.
        for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(block[3 + i], i < n ? payload[i] : 0) << "length " << n << " byte " << 3 + i;
        EXPECT_EQ(block[14], lmcam::kVendorSignature[0]);
    }
    Block untouched;
    untouched.fill(0xEE);
    // 12 is one more than MAX_PAYLOAD_LENGTH, so it is refused.
    EXPECT_FALSE(CUsbCmdHandler::BuildVendorCommand(untouched.data(), payload, 12, 1));
    EXPECT_FALSE(CUsbCmdHandler::BuildVendorCommand(untouched.data(), nullptr, 0, 1));
    // A refused call leaves the 0xEE fill in place, showing nothing was written.
    EXPECT_EQ(untouched[0], 0xEE);
}

// --- The handler with the library and the simulated camera ---------------------------

class CmdHandlerTest : public ::testing::Test {
protected:
    TavrelEnv env;
    CUsbCmdHandler handler;
    // Seven payload bytes, the same as the first date case's bytes 3 to 9.
    const BYTE payload[7] = {0x07, 0xDA, 0x08, 0x14, 0x09, 0x05, 0x07};
};

TEST_F(CmdHandlerTest, WithoutACameraNothingOpensAndNothingIsSent)
{
    // Refused before any wrapper exists.
    EXPECT_EQ(handler.SendVendorCommand(payload, 7, 1), 1);  // no wrapper yet
    EXPECT_EQ(handler.Open(L"DORV", L"Video Camera"), 1);
    EXPECT_FALSE(handler.IsOpen());
    // The wrapper now exists but no camera is open, so the send is still refused.
    EXPECT_EQ(handler.SendVendorCommand(payload, 7, 1), 1);
    // A failed open keeps the wrapper: the next one works without a Close.
    sim::SimCamera& cam = env.machine.PlugCamera();
    EXPECT_EQ(handler.Open(L"DORV", L"Video Camera"), 0);
    EXPECT_TRUE(handler.IsOpen());
    EXPECT_EQ(handler.SendVendorCommand(payload, 7, 1), 0);
    // The camera received the payload exactly once and unchanged.
    ASSERT_EQ(cam.DateTimes().size(), 1u);
    EXPECT_EQ(cam.DateTimes()[0], (sim::SimCamera::DateTime{0x07, 0xDA, 0x08, 0x14, 0x09, 0x05, 0x07}));
}

TEST_F(CmdHandlerTest, TooLongPayloadIsRefusedWithoutReachingTheCamera)
{
    sim::SimCamera& cam = env.machine.PlugCamera();
    ASSERT_EQ(handler.Open(L"DORV", L"Video Camera"), 0);
    const BYTE longPayload[12] = {};
    // The commands run are counted before, to show that neither refused call reached the device.
    uint32_t nBefore = cam.CommandsRun();
    EXPECT_EQ(handler.SendVendorCommand(longPayload, 12, 1), 1);
    EXPECT_EQ(handler.SendVendorCommand(nullptr, 0, 1), 1);
    EXPECT_EQ(cam.CommandsRun(), nBefore);
}

TEST_F(CmdHandlerTest, UnpluggedCameraIsNoLongerOpenWithoutAClose)
{
    sim::SimCamera& cam = env.machine.PlugCamera();
    ASSERT_EQ(handler.Open(L"DORV", L"Video Camera"), 0);
    env.machine.Unplug(cam);
    // IsOpen re-authorizes on the device, so the unplug is seen without a Close.
    EXPECT_FALSE(handler.IsOpen());
    EXPECT_EQ(handler.SendVendorCommand(payload, 7, 1), 1);
    handler.Close();
    EXPECT_FALSE(handler.IsOpen());
    // After Close the unit holds no open handles.
    EXPECT_EQ(env.machine.OpenHandleCount(cam), 0u);
}

struct IdsCase {
    const wchar_t* pszVendor;
    const wchar_t* pszProduct;
    int32_t nResult;
};

class CmdHandlerIdsTest : public CmdHandlerTest, public ::testing::WithParamInterface<IdsCase> {};

TEST_P(CmdHandlerIdsTest, OnlyTheConfiguredVendorAndProductOpen)
{
    env.machine.PlugCamera();
    EXPECT_EQ(handler.Open(GetParam().pszVendor, GetParam().pszProduct), GetParam().nResult);
    EXPECT_EQ(handler.IsOpen(), GetParam().nResult == 0 ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(Ids, CmdHandlerIdsTest,
                         ::testing::Values(IdsCase{L"DORV", L"Video Camera", 0},
                                           IdsCase{L"ACME", L"Video Camera", 1},
                                           IdsCase{L"DORV", L"Other", 1}));

// The parameter block is one for the process: an empty text leaves the texts
// of the last fill in place, whichever they were. Each half fills first, so
// the outcome does not hang on what ran before.
TEST_F(CmdHandlerTest, AnEmptyTextKeepsTheTextsOfTheLastFill)
{
    env.machine.PlugCamera();
    const struct {
        const wchar_t* pszVendor;
        const wchar_t* pszProduct;
        int32_t nResult;
    } steps[] = {
        {L"ACME", L"Video Camera", 1},
        {L"", L"Video Camera", 1},  // still ACME
        {L"DORV", L"", 1},
        {L"DORV", L"Video Camera", 0},
        {L"", L"Video Camera", 0},  // still DORV / Video Camera
        {L"DORV", L"", 0},
    };
    for (const auto& step : steps) {
        // Close deletes the wrapper, so each Open builds a new one and only the process-wide block
        // carries texts over.
        handler.Close();
        EXPECT_EQ(handler.Open(step.pszVendor, step.pszProduct), step.nResult)
            << "vendor '" << testing::PrintToString(std::wstring(step.pszVendor)) << "' product '"
            << testing::PrintToString(std::wstring(step.pszProduct)) << "'";
    }
}

// The system's notices reach the user only for units with the camera's ids.
TEST_F(CmdHandlerTest, NoticesAboutTheCameraAreShownAndOthersAreNot)
{
    const struct {
        const wchar_t* pszHardwareId;
        bool bShown;
    } cases[] = {
        {L"USBSTOR\\DiskDORV____Video_Camera____1.00", true},
        {L"USBSTOR\\CdRomDORV____Video_Camera____1.00", true},
        {L"USBSTOR\\DiskACME____Video_Camera____1.00", false},
        {L"USBSTOR\\DiskDORV____Video_Camera_2__1.00", false},
        {L"USBSTOR\\DiskDORV____Video", false},
        {L"HID\\VID_1234&PID_5678", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        // The same text for every case, so its presence in stderr tells whether this one notice
        // was shown.
        env.machine.PostDeviceNotice(c.pszHardwareId, L"cannot open /dev/sg7: Permission denied");
        ::testing::internal::CaptureStderr();
        // No camera is plugged, so every Open fails, yet the notices are still handled.
        EXPECT_EQ(handler.Open(L"DORV", L"Video Camera"), 1);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("cannot open /dev/sg7: Permission denied") != std::string::npos, c.bShown)
            << fw::ToUtf8(c.pszHardwareId) << ": " << said;
    }
    sys::DeviceNotice sLeft;
    // ShowCameraNotices drains the queue even for notices it does not show.
    EXPECT_FALSE(env.machine.TakeDeviceNotice(sLeft)) << "every notice was taken";
}

TEST_F(CmdHandlerTest, ClosingReleasesTheCameraSoTheNextOpenStartsAfresh)
{
    sim::SimCamera& cam = env.machine.PlugCamera();
    ASSERT_EQ(handler.Open(L"DORV", L"Video Camera"), 0);
    // An open camera holds at least one handle.
    EXPECT_GT(env.machine.OpenHandleCount(cam), 0u);
    handler.Close();
    EXPECT_EQ(env.machine.OpenHandleCount(cam), 0u);
    // The second Close finds no wrapper and only clears the lists.
    handler.Close();  // twice is harmless
    // A fresh wrapper opens the camera again after the Close.
    EXPECT_EQ(handler.Open(L"DORV", L"Video Camera"), 0);
    EXPECT_TRUE(handler.IsOpen());
}

}  // namespace
