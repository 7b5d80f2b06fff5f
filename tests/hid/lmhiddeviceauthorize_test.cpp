#include "hid/lmhiddeviceauthorize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakehidmachine.h"
#include "hid/lmhiddevice.h"
#include "hid/lmhidprotocol.h"
#include "massstorage/lmmassstoragedevice.h"

namespace {

using fakehid::Bytes;
using fakehid::Channel;

const wchar_t kPath[] = L"\\\\?\\hid#vid_1234&pid_5678#7&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

class HidAuthorizeTest : public ::testing::Test {
protected:
    HidAuthorizeTest()
    {
        C_LMUsbDeviceInfo info;
        info.SetDevicePath(kPath);
        info.SetVendorId(0x1234);
        info.SetProductId(0x5678);
        device = new C_LMHidDevice(info);
    }
    void TearDown() override
    {
        device->Release();
        EXPECT_TRUE(machine.violations.empty());
    }

    BOOL Authorize(BOOL bProductMode = TRUE)
    {
        C_LMHidDeviceAuthorize authorizer;
        return authorizer.Authorize(device, bProductMode);
    }

    std::vector<Bytes> Challenges()
    {
        std::vector<Bytes> out;
        for (const auto& r : dev.sent)
            if (r.bytes.at(0) == lmhid::kChallengeReportId) out.push_back(r.bytes);
        return out;
    }

    // The channel the device's mode now sends on, seen in a fresh open notice.
    Channel ModeChannel()
    {
        EXPECT_EQ(LMUSB_OK, device->Open());
        return dev.sent.back().channel;
    }

    fakehid::Machine machine;
    fakehid::Installed installed{machine};
    fakehid::Device& dev = machine.Add(kPath);
    C_LMHidDevice* device = nullptr;
};

struct ModeCase {
    const char* name;
    bool answersOutputInput;
    bool answersFeature;
    bool authorized;
    int exchanges;
    Channel leftIn;
};

TEST_F(HidAuthorizeTest, TriesOutputInputThenFeaturesAndStaysInTheLastMode)
{
    const ModeCase cases[] = {
        {"output/input only", true, false, true, 1, Channel::Output},
        {"both", true, true, true, 1, Channel::Output},
        {"features only", false, true, true, 2, Channel::Feature},
        {"neither", false, false, false, 2, Channel::Feature},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        dev.answersOutputInput = c.answersOutputInput;
        dev.answersFeature = c.answersFeature;
        dev.sent.clear();
        device->SetFeatureReportMode(c.leftIn == Channel::Output ? 1 : 0);  // the opposite of the outcome

        EXPECT_EQ(c.authorized ? TRUE : FALSE, Authorize());
        std::vector<Bytes> challenges = Challenges();
        ASSERT_EQ(static_cast<size_t>(c.exchanges), challenges.size());
        EXPECT_EQ(Channel::Output, dev.sent[1].channel);  // after the open notice
        EXPECT_FALSE(device->IsOpen());
        EXPECT_EQ(c.leftIn, ModeChannel());
        device->Close();
    }
}

TEST_F(HidAuthorizeTest, ModeArgumentDoesNotMatter)
{
    for (bool bAnswers : {true, false}) {
        dev.answersFeature = bAnswers;
        for (BOOL bProductMode : {TRUE, FALSE}) EXPECT_EQ(bAnswers ? TRUE : FALSE, Authorize(bProductMode));
    }
}

TEST_F(HidAuthorizeTest, AnswerOneBitOffIsRefused)
{
    dev.answersOutputInput = true;
    dev.answersFeature = true;
    for (uint16_t wFlip : {0x0001, 0x0080, 0x0100, 0x8000}) {
        SCOPED_TRACE(wFlip);
        dev.answerFlip = wFlip;
        dev.sent.clear();
        EXPECT_FALSE(Authorize());
        EXPECT_EQ(2u, Challenges().size());
    }
}

TEST_F(HidAuthorizeTest, ChallengeBytesFollowTheSecond)
{
    Authorize();
    std::vector<Bytes> sameSecond = Challenges();
    ASSERT_EQ(2u, sameSecond.size());
    EXPECT_EQ(sameSecond[0], sameSecond[1]);

    dev.sent.clear();
    machine.now += 1;
    Authorize();
    ASSERT_FALSE(Challenges().empty());
    EXPECT_NE(sameSecond[0], Challenges()[0]);
}

// One fixed vector of the handshake: a device built to it and the library
// must agree on both the challenge and the answer.
TEST_F(HidAuthorizeTest, PinnedChallengeAndAnswer)
{
    const BYTE abyChallenge[4] = {0x2E, 0x03, 0x87, 0x64};
    const BYTE abyAnswer[2] = {0x42, 0xA4};

    EXPECT_EQ(0xA442, lmhid::ExpectedAnswer(abyChallenge));
    BYTE abyDeviceAnswer[2] = {};
    lmhid::AnswerChallenge(abyChallenge, abyDeviceAnswer);
    EXPECT_EQ(Bytes(abyAnswer, abyAnswer + 2), Bytes(abyDeviceAnswer, abyDeviceAnswer + 2));

    machine.now = 1700000000;
    dev.answersOutputInput = true;
    dev.fixedAnswer = std::array<BYTE, 2>{abyAnswer[0], abyAnswer[1]};
    EXPECT_TRUE(Authorize());
    ASSERT_EQ(1u, Challenges().size());
    EXPECT_EQ((Bytes{0xF0, 0x2E, 0x03, 0x87, 0x64}), Challenges()[0]);
    ASSERT_FALSE(dev.fetched.empty());
    EXPECT_EQ(3u, dev.fetched.back().length);
    EXPECT_EQ(0xF0, dev.fetched.back().id);
}

struct StateCase {
    const char* name;
    bool wasOpen;
    bool refuseChallenge;
    bool answers;
    std::vector<std::string> logStart;
    std::string logEnd;
};

TEST_F(HidAuthorizeTest, DeviceEndsInTheOpenStateItHadBefore)
{
    const StateCase cases[] = {
        {"closed, answers", false, false, true, {"open", "notice D0 output"}, "close"},
        {"closed, write refused", false, true, true, {"open", "notice D0 output"}, "close"},
        {"open, answers", true, false, true, {"notice D1 output", "close", "open", "notice D0 output"},
         "notice D0 output"},
        {"open, write refused", true, true, true, {"notice D1 output", "close", "open", "notice D0 output"},
         "notice D0 feature"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetFeatureReportMode(0);
        if (c.wasOpen)
            ASSERT_EQ(LMUSB_OK, device->Open());
        else
            device->Close();
        dev.refuseChallenge = c.refuseChallenge;
        dev.answersOutputInput = c.answers;
        machine.log.clear();

        EXPECT_EQ(c.refuseChallenge ? FALSE : TRUE, Authorize());
        EXPECT_EQ(c.wasOpen ? TRUE : FALSE, device->IsOpen());
        EXPECT_EQ(c.wasOpen ? 1 : 0, machine.openFiles);
        ASSERT_GE(machine.log.size(), c.logStart.size());
        EXPECT_EQ(c.logStart, std::vector<std::string>(machine.log.begin(), machine.log.begin() + c.logStart.size()));
        EXPECT_EQ(c.logEnd, machine.log.back());
    }
    device->Close();
}

TEST_F(HidAuthorizeTest, DeviceThatDoesNotOpenIsRefused)
{
    dev.openFails = true;
    dev.answersOutputInput = true;
    EXPECT_FALSE(Authorize());
    EXPECT_TRUE(dev.sent.empty());
}

TEST_F(HidAuthorizeTest, DeviceOfAnotherKindIsRefused)
{
    C_LMUsbDeviceInfo info;
    info.SetDevicePath(kPath);
    C_LMMassStorageDevice* pOther = new C_LMMassStorageDevice(info);
    C_LMHidDeviceAuthorize authorizer;
    EXPECT_FALSE(authorizer.Authorize(pOther, TRUE));
    EXPECT_TRUE(machine.createFlags.empty());
    pOther->Release();
}

}  // namespace
