#include "hid/lmhiddeviceagent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakehidmachine.h"
#include "hid/lmhiddevice_i.h"

namespace {

using fakehid::Bytes;

const wchar_t kClass[] = L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::wstring HidPath(const std::wstring& middle) { return L"\\\\?\\hid#" + middle + kClass; }

class HidEnumeratorTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(machine.violations.empty()); }

    // Every record the enumerator gives for the machine's interfaces.
    std::vector<std::unique_ptr<C_LMUsbDeviceInfo>> ListAll()
    {
        std::vector<std::unique_ptr<C_LMUsbDeviceInfo>> out;
        C_LMHidDeviceEnumerator enumerator(nullptr);
        if (!enumerator.Begin()) return out;
        while (C_LMUsbDeviceInfo* pInfo = enumerator.Next()) out.emplace_back(pInfo);
        enumerator.End();
        return out;
    }

    fakehid::Machine machine;
    fakehid::Installed installed{machine};
};

struct SerialCase {
    const char* name;
    std::wstring path;
    const wchar_t* serial;  // null: no record
};

TEST_F(HidEnumeratorTest, SerialIsTheTextAfterTheHashThatFollowsVid)
{
    const SerialCase cases[] = {
        {"usual form", HidPath(L"vid_1234&pid_5678#7&2a3b4c5d6e&0&0000"), L"7&2a3b4c5d6e&0&0"},
        {"short instance", HidPath(L"vid_1234&pid_5678#ab"), L"ab#{4d1e55b2-f16"},
        {"collection part before the hash", HidPath(L"vid_04d8&pid_f2bf&mi_01&col02#8&1c0a&0&0001"),
         L"8&1c0a&0&0001#{4"},
        {"vid only in capitals", HidPath(L"VID_1234&PID_5678#7&2a3b4c5d6e&0&0000"), nullptr},
        {"no hash after vid", L"\\\\?\\hid#x&vid_1234&pid_5678", nullptr},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        machine.devices.clear();
        machine.createFlags.clear();
        fakehid::Device& d = machine.Add(c.path);
        d.vendorId = 0x04D8;
        d.productId = 0xF2BF;

        auto records = ListAll();
        ASSERT_EQ(c.serial ? 1u : 0u, records.size());
        // Opened once to read it, and closed again either way.
        ASSERT_EQ(1u, machine.createFlags.size());
        EXPECT_EQ(FILE_FLAG_OVERLAPPED, machine.createFlags[0].flags);
        EXPECT_EQ(GENERIC_READ | GENERIC_WRITE, machine.createFlags[0].access);
        EXPECT_EQ(FILE_SHARE_READ | FILE_SHARE_WRITE, machine.createFlags[0].share);
        EXPECT_EQ(0, machine.openFiles);
        if (!c.serial) {
            EXPECT_TRUE(d.attributeSizes.empty());
            continue;
        }
        C_LMUsbDeviceInfo& info = *records[0];
        EXPECT_STREQ(c.serial, info.GetSerialNumber());
        EXPECT_STREQ(c.path.c_str(), info.GetDevicePath());
        EXPECT_EQ(0x04D8, info.GetVendorId());
        EXPECT_EQ(0xF2BF, info.GetProductId());
        EXPECT_EQ((std::vector<ULONG>{12}), d.attributeSizes);
        EXPECT_STREQ(L"", info.GetHardwareId());
        EXPECT_EQ(1, info.GetParamKind());
    }
}

TEST_F(HidEnumeratorTest, UnreadableAttributesRecordNoIds)
{
    machine.Add(HidPath(L"vid_1234&pid_5678#1&2&3")).attributesFail = true;
    auto records = ListAll();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0xFFFF, records[0]->GetVendorId());
    EXPECT_EQ(0xFFFF, records[0]->GetProductId());
    EXPECT_STREQ(L"1&2&3#{4d1e55b2-", records[0]->GetSerialNumber());
}

TEST_F(HidEnumeratorTest, InterfaceThatDoesNotOpenIsSkipped)
{
    machine.Add(HidPath(L"vid_1111&pid_0001#first")).openFails = true;
    machine.Add(HidPath(L"vid_2222&pid_0002#second"));
    auto records = ListAll();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0x1234, records[0]->GetVendorId());
    EXPECT_EQ(0, std::wcsncmp(L"second#", records[0]->GetSerialNumber(), 7));
}

struct GuidCase {
    int index;
    bool guidEntryMissing;
    bool answer;
};

TEST_F(HidEnumeratorTest, ClassGuidIsTheHidClassForIndexZeroOnly)
{
    const GuidCase cases[] = {
        {0, false, true},
        {1, false, false},
        {-1, false, false},
        {0, true, false},
    };
    for (const GuidCase& c : cases) {
        SCOPED_TRACE(c.index);
        g_HidApi.Unload();
        machine.missingEntries.clear();
        if (c.guidEntryMissing) machine.missingEntries.insert("HidD_GetHidGuid");
        C_LMHidDeviceEnumerator enumerator(nullptr);
        GUID guid;
        std::memset(&guid, 0x5A, sizeof(guid));
        GUID before = guid;
        EXPECT_EQ(c.answer ? TRUE : FALSE, enumerator.GetClassGuid(c.index, &guid));
        EXPECT_TRUE(fakehid::SameGuid(c.answer ? sysguid::kHidInterface : before, guid));
    }
    machine.missingEntries.clear();
    g_HidApi.Unload();
}

TEST_F(HidEnumeratorTest, WithoutTheHidClassNothingIsListed)
{
    machine.missingEntries.insert("HidD_GetHidGuid");
    machine.Add(HidPath(L"vid_1234&pid_5678#1&2&3"));
    C_LMHidDeviceEnumerator enumerator(nullptr);
    EXPECT_FALSE(enumerator.Begin());
    EXPECT_EQ(nullptr, enumerator.Next());
    EXPECT_TRUE(machine.createFlags.empty());
}

// --- the agent

class HidAgentTest : public HidEnumeratorTest {
protected:
    HidAgentTest()
    {
        fakehid::Device& good = machine.Add(HidPath(L"vid_1234&pid_5678#good-device-0001"));
        good.answersOutputInput = true;
        machine.Add(HidPath(L"vid_1234&pid_5678#bad-device-00002"));
        agent = CreateHidDeviceAgent();
    }
    void TearDown() override
    {
        if (agent) agent->Release();
        HidEnumeratorTest::TearDown();
    }

    fakehid::Device& Good() { return machine.devices[0]; }

    I_LMUsbDeviceAgent* agent = nullptr;
    tagLMUsbDeviceParam sParam = {0, 0, nullptr};
};

TEST_F(HidAgentTest, RefreshListsTheDevicesThatAnswerAndLeavesThemClosed)
{
    ASSERT_NE(nullptr, agent);
    ASSERT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    ASSERT_EQ(1, agent->GetDeviceCount());
    I_LMUsbDeviceInfo* piInfo = agent->GetDeviceInfo(0);
    ASSERT_NE(nullptr, piInfo);
    EXPECT_STREQ(L"good-device-0001", piInfo->GetSerialNumber());
    EXPECT_EQ(0x1234, piInfo->GetVendorId());
    EXPECT_EQ(0x5678, piInfo->GetProductId());
    EXPECT_EQ(0, machine.openFiles);

    I_LMUsbDevice* piDevice = nullptr;
    ASSERT_EQ(LMUSB_OK, agent->GetDevice(0, TRUE, &piDevice));
    void* pvHid = nullptr;
    ASSERT_EQ(0, piDevice->QueryInterface(LMIID_HID_DEVICE, &pvHid));
    Good().sent.clear();
    const BYTE abyPayload[2] = {0x01, 0x02};
    EXPECT_EQ(LMUSB_OK, static_cast<I_LMHidDeviceEx*>(pvHid)->WriteReport(0x07, abyPayload, 2));
    EXPECT_EQ((Bytes{0x07, 0x01, 0x02}), Good().sent.at(0).bytes);
    piDevice->Release();
}

struct AuthorizeDeviceCase {
    const char* name;
    int index;
    bool stillAnswers;
    LMUSB_RESULT result;
};

TEST_F(HidAgentTest, AuthorizeDeviceCodes)
{
    const AuthorizeDeviceCase cases[] = {
        {"answers", 0, true, LMUSB_OK},
        {"stopped answering", 0, false, LMUSB_ERR_NOT_AUTHORIZED},
        {"negative index", -1, true, LMUSB_ERR_INVALID_DEVICE},
        {"index past the list", 1, true, LMUSB_ERR_INVALID_DEVICE},
    };
    ASSERT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    ASSERT_EQ(1, agent->GetDeviceCount());
    for (const AuthorizeDeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Good().answersOutputInput = c.stillAnswers;
        Good().sent.clear();
        EXPECT_EQ(c.result, agent->AuthorizeDevice(c.index));
        if (c.result == LMUSB_ERR_INVALID_DEVICE) {
            EXPECT_TRUE(Good().sent.empty());
        }
    }
    // The list is the agent's refresh's business, not the authorization's.
    EXPECT_EQ(1, agent->GetDeviceCount());
}

TEST_F(HidAgentTest, SecondRefreshKeepsTheSameDeviceObject)
{
    ASSERT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    I_LMUsbDevice* piFirst = nullptr;
    ASSERT_EQ(LMUSB_OK, agent->GetDevice(0, FALSE, &piFirst));
    ASSERT_EQ(LMUSB_OK, agent->Refresh(&sParam));
    ASSERT_EQ(1, agent->GetDeviceCount());
    I_LMUsbDevice* piSecond = nullptr;
    ASSERT_EQ(LMUSB_OK, agent->GetDevice(0, FALSE, &piSecond));
    EXPECT_EQ(piFirst, piSecond);
    piFirst->Release();
    piSecond->Release();
}

}  // namespace
