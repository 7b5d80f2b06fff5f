// The HID kind against the simulated machine's vendor HID device: both sides
// of the handshake meet through the system layer as in a real run.
#include <gtest/gtest.h>

#include "core/lmusbdeviceagent.h"
#include "hid/hidapiwrapper.h"
#include "simhiddevice.h"
#include "simmachine.h"

namespace {

using Answers = sim::SimVendorHid::Answers;

// Unloads g_HidApi both when each test starts and when it ends, so no loaded state passes between
// tests, and keeps the simulated machine installed through scope for the fixture's whole life.
class HidOnSimTest : public ::testing::Test {
protected:
    HidOnSimTest() : scope(machine) { g_HidApi.Unload(); }
    ~HidOnSimTest() override { g_HidApi.Unload(); }

    // Declared before scope on purpose: members are built in declaration order and destroyed in
    // reverse, so scope always refers to a machine that is fully built and still alive.
    sim::SimMachine machine;
    sim::ScopedMachine scope;
};

// One row per way the simulated device answers; listed is the device count expected after Refresh,
// and leftIn is the report kind of the device's last notice.
struct SimCase {
    const char* name;
    Answers answers;
    bool wrongAnswer;
    int listed;
    size_t challengesTaken;  // the device takes them only on the paths it answers
    sim::HidReportKind leftIn;
};

TEST_F(HidOnSimTest, RefreshListsTheMakersDeviceThatAnswers)
{
    // The "wrong answer" row answers on both paths, so the device records two challenges, yet a
    // wrong reply on each keeps it out of the list; "neither" takes no challenge at all.
    const SimCase cases[] = {
        {"output/input", Answers::OutputInput, false, 1, 1, sim::HidReportKind::Output},
        {"features", Answers::Feature, false, 1, 1, sim::HidReportKind::Feature},
        {"neither", Answers::Neither, false, 0, 0, sim::HidReportKind::Feature},
        {"wrong answer", Answers::Both, true, 0, 2, sim::HidReportKind::Feature},
    };
    for (const SimCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device is plugged for each row and unplugged at the end of it, so challenges and
        // notices never carry over from one row to the next.
        sim::SimVendorHid& hid = machine.PlugVendorHid();
        hid.SetAnswers(c.answers);
        hid.SetWrongAnswer(c.wrongAnswer);

        I_LMUsbDeviceAgent* piAgent = CreateHidDeviceAgent();
        ASSERT_NE(nullptr, piAgent);
        tagLMUsbDeviceParam sParam = {0, 0, nullptr};
        EXPECT_EQ(LMUSB_OK, piAgent->Refresh(&sParam));
        ASSERT_EQ(c.listed, piAgent->GetDeviceCount());
        if (c.listed) {
            I_LMUsbDeviceInfo* piInfo = piAgent->GetDeviceInfo(0);
            EXPECT_STREQ(L"7&1a2b3c4d&0&000", piInfo->GetSerialNumber());
            EXPECT_EQ(0x1234, piInfo->GetVendorId());
            EXPECT_EQ(0x5678, piInfo->GetProductId());
        }
        EXPECT_EQ(c.challengesTaken, hid.Challenges().size());
        // Every row, including those that list nothing, leaves at least two notices: the first is
        // the fixed Output report checked below, and the last has 0xD1 in byte 5 and the report
        // kind the row expects.
        ASSERT_GE(hid.Notices().size(), 2u);
        const std::array<uint8_t, 6> opened = {0xF1, 0x34, 0x12, 0x78, 0x56, 0xD0};
        EXPECT_EQ(opened, hid.Notices().front().report);
        EXPECT_EQ(sim::HidReportKind::Output, hid.Notices().front().kind);
        EXPECT_EQ(0xD1, hid.Notices().back().report[5]);
        EXPECT_EQ(c.leftIn, hid.Notices().back().kind);
        // The agent is released before its device is unplugged.
        piAgent->Release();
        machine.Unplug(hid);
    }
}

}  // namespace
