/*
 * Tests C_MassStorageDeviceAgentEx. It fills a process-wide mass-storage parameter block, has an
 * agent refresh its device list, and keeps a table of opened devices by list position. It routes
 * commands, authorization and error queries to the current device, or to one named by index or
 * serial. FakeAgent holds FakeDevice pointers and records calls, FakeDevice counts references,
 * opens, closes and commands, and TestWrapper installs the fake through CreateAgent. WrapperTest
 * gives each listed device one list reference, so refs shows how many the wrapper holds.
 */
#include "massstoragedeviceagentex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/lmusbdeviceagent.h"
#include "massstorage/lmmassstoragedevice_i.h"

namespace {

// A device the test owns; the wrapper and the fake agent only move its count.
class FakeDevice : public I_LMMassStorageDevice {
public:
    // A false bView makes QueryInterface refuse the mass-storage view, which is how a device of
    // another kind is faked.
    explicit FakeDevice(const wchar_t* pszSerial, bool bView = true) : m_bView(bView)
    {
        info.SetSerialNumber(pszSerial);
    }

    // AddRef and Release only move the count; the test owns the object, so reaching zero never
    // deletes it.
    int AddRef() override { return ++refs; }
    int Release() override { return --refs; }
    int32_t QueryInterface(int nIid, void** ppi) override
    {
        // The interface is handed out without an AddRef, so refs counts only the list and the
        // wrapper table.
        if (nIid != LMIID_MASS_STORAGE_DEVICE || !m_bView) return E_FAIL;
        *ppi = static_cast<I_LMMassStorageDevice*>(this);
        return 0;
    }
    LMUSB_RESULT Open() override
    {
        ++opens;
        // openResult lets a test make Open fail, and open records whether the last Open succeeded.
        open = openResult == LMUSB_OK;
        return openResult;
    }
    LMUSB_RESULT Close() override
    {
        ++closes;
        open = false;
        return LMUSB_OK;
    }
    I_LMUsbDeviceInfo* GetDeviceInfo() override { return &info; }

    LMUSB_RESULT SendCommandIn(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer, uint32_t dwLength,
                               uint32_t dwTimeout) override
    {
        Record(false, pCdb, wCdbLength, pBuffer, dwLength, dwTimeout);
        return commandResult;
    }
    LMUSB_RESULT SendCommandOut(const BYTE* pCdb, uint16_t wCdbLength, const void* pBuffer, uint32_t dwLength,
                                uint32_t dwTimeout) override
    {
        Record(true, pCdb, wCdbLength, pBuffer, dwLength, dwTimeout);
        return commandResult;
    }
    LMUSB_RESULT SendCommandInEx(const BYTE*, uint16_t, void*, uint32_t*, uint32_t) override { return 1; }
    uint32_t GetLastSystemError() override { return lastError; }
    uint32_t GetLastSenseCode() override { return lastSense; }

    struct Command {
        bool out;
        std::vector<uint8_t> cdb;
        uint16_t cdbLength;
        const void* buffer;
        uint32_t length;
        uint32_t timeout;
    };

    C_LMUsbDeviceInfo info;
    int refs = 0;  // held by the fake agent's list and by the wrapper
    int opens = 0, closes = 0;
    bool open = false;
    LMUSB_RESULT openResult = LMUSB_OK;
    LMUSB_RESULT commandResult = LMUSB_OK;
    uint32_t lastError = 0, lastSense = 0;
    std::vector<Command> commands;

private:
    void Record(bool bOut, const BYTE* pCdb, uint16_t wCdbLength, const void* pBuffer, uint32_t dwLength,
                uint32_t dwTimeout)
    {
        // Sixteen CDB bytes are copied whatever wCdbLength says, so pCdb must point at 16 readable
        // bytes. The data buffer is kept only as a pointer.
        commands.push_back({bOut, std::vector<uint8_t>(pCdb, pCdb + 16), wCdbLength, pBuffer, dwLength, dwTimeout});
    }

    bool m_bView;
};

class FakeAgent : public I_LMUsbDeviceAgent {
public:
    void Release() override { released = true; }
    LMUSB_RESULT SetAccessCode(const wchar_t* pszAccessCode) override
    {
        accessCodes.push_back(pszAccessCode);
        // Every code is logged in call order, and only the text from-setting is accepted.
        return accessCodes.back() == L"from-setting" ? LMUSB_OK : LMUSB_ERR_ACCESS_CODE;
    }
    LMUSB_RESULT Refresh(tagLMUsbDeviceParam* psParam) override
    {
        ++refreshes;
        lastParam = *psParam;
        // The parameter and the block it points at are copied now, because the block is the
        // wrapper's shared one and a later fill would change it.
        lastBlock = *static_cast<tagLMMassStorageParam*>(psParam->pvKindParam);
        // onRefresh lets a test swap the device list during the refresh, as a plug or unplug
        // would.
        if (onRefresh) onRefresh();
        return refreshResult;
    }
    int GetDeviceCount() override { return static_cast<int>(list.size()); }
    I_LMUsbDeviceInfo* GetDeviceInfo(int nIndex) override
    {
        if (nIndex < 0 || nIndex >= GetDeviceCount()) return nullptr;
        return list[nIndex]->GetDeviceInfo();
    }
    int FindDevice(const wchar_t*) override { return -1; }
    LMUSB_RESULT GetDevice(int nIndex, BOOL bOpen, I_LMUsbDevice** ppiDevice) override
    {
        // Every requested index is logged, including invalid ones, so a test can tell whether the
        // wrapper called GetDevice at all.
        getDeviceCalls.push_back(nIndex);
        if (nIndex < 0 || nIndex >= GetDeviceCount()) return LMUSB_ERR_INVALID_PARAM;
        // A failed Open returns its code before any reference is taken.
        if (bOpen) {
            LMUSB_RESULT nResult = list[nIndex]->Open();
            if (nResult != LMUSB_OK) return nResult;
        }
        // A successful GetDevice adds one reference, which the caller then owns.
        list[nIndex]->AddRef();
        *ppiDevice = list[nIndex];
        return LMUSB_OK;
    }
    LMUSB_RESULT AuthorizeDevice(int nIndex) override
    {
        authorized.push_back(nIndex);
        return authorizeResult;
    }
    BOOL RegisterNotification(HANDLE) override { return TRUE; }
    BOOL UnregisterNotification() override { return TRUE; }

    std::vector<FakeDevice*> list;
    std::function<void()> onRefresh;
    LMUSB_RESULT refreshResult = LMUSB_OK;
    LMUSB_RESULT authorizeResult = LMUSB_OK;
    tagLMUsbDeviceParam lastParam = {};
    tagLMMassStorageParam lastBlock = {};
    std::vector<int> getDeviceCalls, authorized;
    std::vector<std::wstring> accessCodes;
    int refreshes = 0;
    bool released = false;
};

// The wrapper as shipped, except that its library agent is the fake.
class TestWrapper : public C_MassStorageDeviceAgentEx {
public:
    explicit TestWrapper(FakeAgent* pAgent) : C_MassStorageDeviceAgentEx(0), m_pFake(pAgent) {}
    BOOL CreateAgent() override
    {
        // The fake is installed on the first call and kept afterwards. A null fake leaves the
        // wrapper without an agent, and FALSE is returned.
        if (m_piAgent == nullptr) m_piAgent = m_pFake;
        return m_piAgent != nullptr ? TRUE : FALSE;
    }
    int32_t CurrentIndex() const { return m_nCurDevice; }
    // Entry does no bounds check of its own.
    I_LMUsbDevice* Entry(int i) const { return m_apiUsbDevice[i]; }

private:
    FakeAgent* m_pFake;
};

// The tests only check that this block reaches the device unchanged.
const BYTE kCdb[16] = {0xF0, 0xFF, 0x01, 0x07, 0xEA, 12, 17, 10, 15, 0, 0, 0, 0, 0, 0x4C, 0x9D};

class WrapperTest : public ::testing::Test {
protected:
    WrapperTest() : wrapper(std::make_unique<TestWrapper>(&agent))
    {
        // The block is static and shared by every wrapper, so each test starts from zeros;
        // otherwise texts from an earlier test would remain.
        C_MassStorageDeviceAgentEx::s_sMassStorageParam = {};
        wrapper->SetDeviceIds(L"DORV", L"Video Camera");
    }

    FakeDevice* Add(const wchar_t* pszSerial, bool bView = true)
    {
        devices.push_back(std::make_unique<FakeDevice>(pszSerial, bView));
        return devices.back().get();
    }
    // The agent's list holds one reference to each device in it, as the library's does.
    void SetList(std::vector<FakeDevice*> list)
    {
        // Devices leaving the list lose their list reference and devices joining gain one, while
        // devices in both keep theirs.
        for (FakeDevice* p : agent.list)
            if (std::find(list.begin(), list.end(), p) == list.end()) p->Release();
        for (FakeDevice* p : list)
            if (std::find(agent.list.begin(), agent.list.end(), p) == agent.list.end()) p->AddRef();
        agent.list = std::move(list);
    }

    // Members are destroyed in reverse order, so the wrapper goes first and can still release its
    // references to live devices and call Release on the agent.
    std::vector<std::unique_ptr<FakeDevice>> devices;
    FakeAgent agent;
    std::unique_ptr<TestWrapper> wrapper;
};

TEST_F(WrapperTest, BuildParamFillsTheProcessWideBlock)
{
    auto& block = C_MassStorageDeviceAgentEx::s_sMassStorageParam;
    tagLMUsbDeviceParam sParam = {};
    sParam.nMethod = 1;
    // BuildParam returns the same pointer, keeps nMethod and points pvKindParam at the static
    // block.
    EXPECT_EQ(&sParam, wrapper->BuildParam(&sParam, 0, 1));
    EXPECT_EQ(LMUSB_PARAM_KIND_MASS_STORAGE, sParam.nKind);
    EXPECT_EQ(1, sParam.nMethod);
    EXPECT_EQ(&block, sParam.pvKindParam);
    // With both texts set, i32UseIds is 1. The second and third arguments land in i32KeySet and
    // i32ParamValue.
    EXPECT_EQ(1, block.i32UseIds);
    EXPECT_EQ(1, block.i32ParamValue);
    EXPECT_EQ(0, block.i32KeySet);
    EXPECT_STREQ(L"DORV", block.tszVendorName);
    EXPECT_STREQ(L"Video Camera", block.tszProductName);

    // Without both texts nothing is copied; the block keeps what an earlier fill left.
    wrapper->SetDeviceIds(L"", L"Other");
    wrapper->BuildParam(&sParam, 1, 5);
    EXPECT_EQ(0, block.i32UseIds);
    EXPECT_EQ(1, block.i32KeySet);
    EXPECT_EQ(5, block.i32ParamValue);
    EXPECT_STREQ(L"DORV", block.tszVendorName);
    EXPECT_STREQ(L"Video Camera", block.tszProductName);
}

TEST_F(WrapperTest, FirstFillWithoutVendorLeavesTheTextsEmpty)
{
    // On a zeroed block, an empty vendor leaves both texts empty even though a product is given.
    wrapper->SetDeviceIds(L"", L"Video Camera");
    tagLMUsbDeviceParam sParam = {};
    wrapper->BuildParam(&sParam, 0, 1);
    EXPECT_EQ(0, C_MassStorageDeviceAgentEx::s_sMassStorageParam.i32UseIds);
    EXPECT_STREQ(L"", C_MassStorageDeviceAgentEx::s_sMassStorageParam.tszVendorName);
    EXPECT_STREQ(L"", C_MassStorageDeviceAgentEx::s_sMassStorageParam.tszProductName);
}

TEST_F(WrapperTest, LongTextsKeepThirtyOneCharacters)
{
    const std::wstring s40(40, L'V');
    // A 40-character text is accepted, and the block keeps its first 31 characters.
    EXPECT_TRUE(wrapper->SetDeviceIds(s40.c_str(), s40.c_str()));
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    EXPECT_EQ(std::wstring(31, L'V'), agent.lastBlock.tszVendorName);
    EXPECT_EQ(std::wstring(31, L'V'), agent.lastBlock.tszProductName);
}

TEST_F(WrapperTest, RefreshHandsTheRequestToTheAgent)
{
    // The arguments become the key set, nMethod and the parameter value, in that order: 1, 0 and 7
    // here.
    EXPECT_TRUE(wrapper->RefreshDevices(1, 0, 7));
    EXPECT_EQ(LMUSB_PARAM_KIND_MASS_STORAGE, agent.lastParam.nKind);
    EXPECT_EQ(0, agent.lastParam.nMethod);
    EXPECT_EQ(1, agent.lastBlock.i32KeySet);
    EXPECT_EQ(7, agent.lastBlock.i32ParamValue);
    EXPECT_EQ(1, agent.lastBlock.i32UseIds);

    // Refresh passes zero for all three.
    EXPECT_TRUE(wrapper->Refresh());
    EXPECT_EQ(0, agent.lastParam.nMethod);
    EXPECT_EQ(0, agent.lastBlock.i32KeySet);
    EXPECT_EQ(0, agent.lastBlock.i32ParamValue);
}

TEST_F(WrapperTest, RefusedRefreshReleasesTheSavedReferences)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(0));
    // There are two references, one from the agent's list and one from the wrapper's opened entry.
    EXPECT_EQ(2, pCam->refs);

    agent.refreshResult = LMUSB_ERR_NO_DEVICE;
    // A refused refresh releases the wrapper's reference and clears its slot, so a command has no
    // target.
    EXPECT_FALSE(wrapper->RefreshDevices(0, 1, 1));
    EXPECT_EQ(1, pCam->refs);
    EXPECT_EQ(nullptr, wrapper->Entry(0));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->SendCommand(kCdb, TRUE, nullptr, 0));
}

TEST_F(WrapperTest, MovedDeviceIsReseatedWithoutReopening)
{
    FakeDevice* pStick = Add(L"STICK00000000001");
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pStick, pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(1));
    EXPECT_EQ(1, pCam->opens);

    // During this refresh the stick is unplugged and the camera moves from position 1 to 0.
    agent.onRefresh = [&] { SetList({pCam}); };
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // The entry follows the camera to position 0 without another GetDevice, so the count stays at
    // 2.
    EXPECT_EQ(pCam, wrapper->Entry(0));
    EXPECT_EQ(2, pCam->refs);
    // The current index does not follow: it still says 1, where no entry is left, so SendCommand
    // finds no device.
    EXPECT_EQ(1, wrapper->CurrentIndex());
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->SendCommand(kCdb, TRUE, nullptr, 0));

    size_t nGetDevice = agent.getDeviceCalls.size();
    // Opening a position that already has an entry reuses it, with no GetDevice call and no second
    // Open.
    EXPECT_TRUE(wrapper->OpenDeviceAt(0));
    EXPECT_EQ(nGetDevice, agent.getDeviceCalls.size());
    EXPECT_EQ(1, pCam->opens);
    EXPECT_EQ(LMUSB_OK, wrapper->SendCommand(kCdb, TRUE, nullptr, 0));
    EXPECT_EQ(1u, pCam->commands.size());
}

TEST_F(WrapperTest, UnpluggedDeviceLosesTheWrappersReference)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(0));
    ASSERT_EQ(2, pCam->refs);

    agent.onRefresh = [&] { SetList({}); };
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // Zero means both the list's and the wrapper's references are gone.
    EXPECT_EQ(0, pCam->refs);
    EXPECT_EQ(0, wrapper->GetDeviceCount());
}

TEST_F(WrapperTest, ReseatIgnoresCaseWhileFindDeviceIndexDoesNot)
{
    FakeDevice* pOld = Add(L"cam000000000000a");
    SetList({pOld});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(0));

    FakeDevice* pStick = Add(L"STICK00000000001");
    FakeDevice* pNew = Add(L"CAM000000000000A");
    agent.onRefresh = [&] { SetList({pStick, pNew}); };
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // The reseat matched the serials without case, so the old object sits at 1 and keeps the
    // wrapper's reference as its only one.
    EXPECT_EQ(pOld, wrapper->Entry(1));
    EXPECT_EQ(1, pOld->refs);

    // FindDeviceIndex reads serials from the agent's current list and matches them exactly, so
    // only the capital form is found.
    EXPECT_EQ(-1, wrapper->FindDeviceIndex(L"cam000000000000a"));
    EXPECT_EQ(1, wrapper->FindDeviceIndex(L"CAM000000000000A"));
    EXPECT_EQ(-1, wrapper->FindDeviceIndex(nullptr));
    // Authorizing by serial uses the same exact match; only position 1 reaches the agent.
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->AuthorizeDeviceBySerial(L"cam000000000000a"));
    EXPECT_EQ(LMUSB_OK, wrapper->AuthorizeDeviceBySerial(L"CAM000000000000A"));
    EXPECT_EQ(std::vector<int>{1}, agent.authorized);
}

TEST_F(WrapperTest, AnEntryWithoutSerialNumberIsNeverFoundBySerial)
{
    // An empty serial is never matched, not even by an empty search text.
    SetList({Add(L""), Add(L"CAM0000000000001")});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_EQ(2, wrapper->GetDeviceCount());
    EXPECT_EQ(-1, wrapper->FindDeviceIndex(L""));
    EXPECT_FALSE(wrapper->OpenDeviceBySerial(L""));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->AuthorizeDeviceBySerial(L""));
    EXPECT_EQ(1, wrapper->FindDeviceIndex(L"CAM0000000000001"));
}

class LongListTest : public WrapperTest {
protected:
    LongListTest()
    {
        std::vector<FakeDevice*> list;
        // Forty devices are listed, more than the 32 positions the wrapper opens.
        for (int i = 0; i < 40; ++i) list.push_back(Add((L"SERIAL" + std::to_wstring(i)).c_str()));
        SetList(list);
        EXPECT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    }
};

TEST_F(LongListTest, PositionsFromThirtyTwoOnAreNeverOpened)
{
    EXPECT_EQ(40, wrapper->GetDeviceCount());
    // Positions beyond the table can still be counted and read by serial.
    EXPECT_STREQ(L"SERIAL35", wrapper->GetDeviceSerial(35));
    EXPECT_TRUE(wrapper->OpenDeviceAt(31));
    // 32 and 39 are listed but beyond the table, 40 is past the list and -1 is negative. All of
    // them are refused before reaching the agent.
    for (int i : {32, 39, 40, -1}) {
        EXPECT_FALSE(wrapper->OpenDeviceAt(i)) << i;
        EXPECT_FALSE(wrapper->CloseDeviceAt(i)) << i;
        EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->AuthorizeDeviceAt(i)) << i;
        EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->SendCommandAt(i, kCdb, TRUE, nullptr, 0)) << i;
    }
    // Only the open at 31 reached GetDevice.
    EXPECT_EQ(std::vector<int>{31}, agent.getDeviceCalls);
    // A device listed at 33 is refused by serial the same way.
    EXPECT_FALSE(wrapper->OpenDeviceBySerial(L"SERIAL33"));
}

TEST_F(LongListTest, DeviceMovedBeyondTheTableIsReleased)
{
    FakeDevice* pFifth = agent.list[5];
    ASSERT_TRUE(wrapper->OpenDeviceAt(5));
    ASSERT_EQ(2, pFifth->refs);
    // The refresh moves the opened device from position 5 to 39, beyond the table.
    agent.onRefresh = [&] {
        std::vector<FakeDevice*> list = agent.list;
        list.erase(list.begin() + 5);
        list.push_back(pFifth);  // now at 39
        agent.list = list;
    };
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // The entry cannot be reseated beyond the table, so the wrapper releases it and every slot
    // ends empty.
    EXPECT_EQ(1, pFifth->refs);
    for (int i = 0; i < C_MassStorageDeviceAgentWinBase::kMaxDevices; ++i) EXPECT_EQ(nullptr, wrapper->Entry(i));
}

TEST_F(WrapperTest, OperationsWithoutCurrentDevice)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // The marker shows that a failed query leaves the output untouched.
    uint32_t dwCode = 0xDEAD;
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->SendCommand(kCdb, TRUE, nullptr, 0));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->GetLastErrorCode(&dwCode));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->GetLastSenseCode(&dwCode));
    EXPECT_EQ(0xDEADu, dwCode);
    // With no current device, CloseDevice neither closes nor releases the listed device.
    EXPECT_FALSE(wrapper->CloseDevice());
    EXPECT_EQ(0, pCam->closes);
    EXPECT_EQ(1, pCam->refs);
    EXPECT_TRUE(pCam->commands.empty());
}

TEST_F(WrapperTest, ListedButUnopenedDeviceCannotBeReauthorized)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // Authorizing needs an opened entry; being listed is not enough, and nothing reaches the
    // agent.
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->AuthorizeDeviceBySerial(L"CAM0000000000001"));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->AuthorizeDeviceBySerial(L"UNKNOWN"));
    EXPECT_TRUE(agent.authorized.empty());

    ASSERT_TRUE(wrapper->OpenDeviceAt(0));
    agent.authorizeResult = LMUSB_ERR_NOT_AUTHORIZED;
    // The agent's refusal is passed through unchanged.
    EXPECT_EQ(LMUSB_ERR_NOT_AUTHORIZED, wrapper->AuthorizeDeviceBySerial(L"CAM0000000000001"));
    EXPECT_EQ(std::vector<int>{0}, agent.authorized);
}

TEST_F(WrapperTest, CommandsGoToTheCurrentDeviceAsSixteenByteBlocks)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(0));

    BYTE abyData[10] = {};
    // TRUE sends through SendCommandOut and FALSE through SendCommandIn. The buffer and length
    // pass unchanged, with a 16-byte block and a timeout of 10.
    EXPECT_EQ(LMUSB_OK, wrapper->SendCommand(kCdb, TRUE, nullptr, 0));
    EXPECT_EQ(LMUSB_OK, wrapper->SendCommand(kCdb, FALSE, abyData, sizeof(abyData)));
    pCam->commandResult = LMUSB_DEV_ERR_CHECK_CONDITION;
    pCam->lastSense = 0x052000;
    pCam->lastError = ERROR_SEM_TIMEOUT;
    // The device's result comes back unchanged, and the serial form matches case exactly.
    EXPECT_EQ(LMUSB_DEV_ERR_CHECK_CONDITION, wrapper->SendCommandBySerial(L"CAM0000000000001", kCdb, TRUE, nullptr, 0));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->SendCommandBySerial(L"cam0000000000001", kCdb, TRUE, nullptr, 0));

    ASSERT_EQ(3u, pCam->commands.size());
    EXPECT_TRUE(pCam->commands[0].out);
    EXPECT_EQ(0u, pCam->commands[0].length);
    EXPECT_FALSE(pCam->commands[1].out);
    EXPECT_EQ(abyData, pCam->commands[1].buffer);
    EXPECT_EQ(10u, pCam->commands[1].length);
    for (const auto& command : pCam->commands) {
        EXPECT_EQ(16, command.cdbLength);
        EXPECT_EQ(10u, command.timeout);
        EXPECT_EQ(std::vector<uint8_t>(kCdb, kCdb + 16), command.cdb);
    }

    uint32_t dwCode = 0;
    // The sense and system codes set on the device are read through the current, serial and index
    // forms.
    EXPECT_EQ(LMUSB_OK, wrapper->GetLastSenseCode(&dwCode));
    EXPECT_EQ(0x052000u, dwCode);
    EXPECT_EQ(LMUSB_OK, wrapper->GetLastErrorCodeBySerial(L"CAM0000000000001", &dwCode));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SEM_TIMEOUT), dwCode);
    EXPECT_EQ(LMUSB_OK, wrapper->GetLastSenseCodeAt(0, &dwCode));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper->GetLastSenseCodeBySerial(L"NOPE", &dwCode));
}

TEST_F(WrapperTest, DeviceWithoutMassStorageViewAnswersNoDevice)
{
    FakeDevice* pOther = Add(L"HID0000000000001", false);
    SetList({pOther});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(0));
    uint32_t dwCode = 0;
    // Without the mass-storage view, commands and code queries answer LMUSB_ERR_NO_DEVICE.
    EXPECT_EQ(LMUSB_ERR_NO_DEVICE, wrapper->SendCommand(kCdb, TRUE, nullptr, 0));
    EXPECT_EQ(LMUSB_ERR_NO_DEVICE, wrapper->GetLastErrorCodeAt(0, &dwCode));
    EXPECT_EQ(LMUSB_ERR_NO_DEVICE, wrapper->GetLastSenseCode(&dwCode));
}

TEST_F(WrapperTest, FailedOpenLeavesNoEntryAndNoCurrentDevice)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    pCam->openResult = LMUSB_DEV_ERR_OPEN_FAILED;
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    // A failed Open stores no entry and no current device, and the fake agent returned before
    // AddRef, so refs stays 1.
    EXPECT_FALSE(wrapper->OpenDeviceAt(0));
    EXPECT_EQ(nullptr, wrapper->Entry(0));
    EXPECT_EQ(-1, wrapper->CurrentIndex());
    EXPECT_EQ(1, pCam->refs);
}

TEST_F(WrapperTest, CloseDeviceClosesAndReleasesTheCurrentDevice)
{
    FakeDevice* pCam = Add(L"CAM0000000000001");
    SetList({pCam});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceBySerial(L"CAM0000000000001"));
    EXPECT_EQ(0, wrapper->CurrentIndex());
    // Close is called once, the wrapper's reference is dropped and the current index is cleared,
    // so a second close finds nothing.
    EXPECT_TRUE(wrapper->CloseDevice());
    EXPECT_EQ(1, pCam->closes);
    EXPECT_EQ(1, pCam->refs);
    EXPECT_EQ(-1, wrapper->CurrentIndex());
    EXPECT_FALSE(wrapper->CloseDevice());
    // Closing an index inside the list without a device still answers 1.
    EXPECT_TRUE(wrapper->CloseDeviceBySerial(L"CAM0000000000001"));
    // An unknown serial has no index to close.
    EXPECT_FALSE(wrapper->CloseDeviceBySerial(L"NOPE"));
}

TEST_F(WrapperTest, DestructionDropsEveryReferenceAndTheAgent)
{
    FakeDevice* pA = Add(L"A000000000000001");
    FakeDevice* pB = Add(L"B000000000000001");
    SetList({pA, pB});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    ASSERT_TRUE(wrapper->OpenDeviceAt(0));
    ASSERT_TRUE(wrapper->OpenDeviceAt(1));
    // The wrapper is destroyed while the devices and agent still exist.
    wrapper.reset();
    EXPECT_EQ(1, pA->refs);
    EXPECT_EQ(1, pB->refs);
    EXPECT_EQ(0, pA->closes);  // closing is left to the last reference
    EXPECT_TRUE(agent.released);
}

TEST_F(WrapperTest, GetDeviceSerialOutsideTheListIsNone)
{
    EXPECT_EQ(0, wrapper->GetDeviceCount());  // no agent yet
    EXPECT_EQ(nullptr, wrapper->GetDeviceSerial(0));
    SetList({Add(L"CAM0000000000001")});
    ASSERT_TRUE(wrapper->RefreshDevices(0, 1, 1));
    EXPECT_STREQ(L"CAM0000000000001", wrapper->GetDeviceSerial(0));
    EXPECT_EQ(nullptr, wrapper->GetDeviceSerial(1));
    EXPECT_EQ(nullptr, wrapper->GetDeviceSerial(-1));
}

TEST_F(WrapperTest, InternalModeCodeComesFromTheLibrarySetting)
{
    // The code comes from the library setting at each call; an empty setting is passed on and
    // refused.
    LMUsbSetAccessCodeSetting(L"");
    EXPECT_FALSE(wrapper->SetInternalMode(TRUE));
    LMUsbSetAccessCodeSetting(L"from-setting");
    EXPECT_TRUE(wrapper->SetInternalMode(TRUE));
    // Turning the mode off sends an empty code, which the fake refuses, so FALSE comes back.
    EXPECT_FALSE(wrapper->SetInternalMode(FALSE));
    EXPECT_EQ((std::vector<std::wstring>{L"", L"from-setting", L""}), agent.accessCodes);
    // The setting is set back to null so later tests do not see this code.
    LMUsbSetAccessCodeSetting(nullptr);
}

TEST(WrapperWithoutAgent, EverythingFailsCleanly)
{
    // With a null fake CreateAgent fails, so each call below must fail.
    TestWrapper wrapper(nullptr);
    EXPECT_FALSE(wrapper.RefreshDevices(0, 1, 1));
    EXPECT_FALSE(wrapper.SetInternalMode(TRUE));
    EXPECT_EQ(0, wrapper.GetDeviceCount());
    EXPECT_FALSE(wrapper.OpenDeviceAt(0));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper.AuthorizeDeviceAt(0));
    EXPECT_EQ(LMUSB_ERR_INVALID_DEVICE, wrapper.SendCommand(kCdb, TRUE, nullptr, 0));
}

// The shipped wrapper over the library's own mass-storage agent.
TEST(WrapperWithLibraryAgent, InternalModeNeedsTheConfiguredCode)
{
    // This wrapper uses the library's own agent instead of a fake.
    C_MassStorageDeviceAgentEx wrapper(0);
    LMUsbSetAccessCodeSetting(L"");
    EXPECT_FALSE(wrapper.SetInternalMode(TRUE));
    LMUsbSetAccessCodeSetting(L"Configured-Code-1");
    EXPECT_TRUE(wrapper.SetInternalMode(TRUE));
    EXPECT_FALSE(wrapper.SetInternalMode(FALSE));
    LMUsbSetAccessCodeSetting(nullptr);
}

}  // namespace
