/*
 * Drives a device agent over a scripted fakekind::World through refresh, lookup, reference
 * counting, locking, access-code checks and notification registration. Each test fills the world's
 * candidates and authorized serials with Find, calls Refresh, and then checks both the agent's
 * list and the world's records of what was made, destroyed, deleted and authorized. The agent is
 * created with a reference that TearDown releases. Tests that release it themselves set it to null
 * first, so it is not released twice. Access-code tests change process-wide settings and reset
 * them afterward. Notification tests install a fake::System and reload g_HidApi so that library
 * loading goes through the fake.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakekind.h"
#include "fakesystem.h"
#include "hid/hidapiwrapper.h"

namespace {

using fakekind::AsDevice;
using fakekind::Candidate;

class AgentTest : public testing::Test {
protected:
    // The agent releases what it lists; devices still alive at the end must
    // be those the test itself holds.
    void TearDown() override
    {
        if (agent) agent->Release();
    }

    // Replaces the whole scenario: the devices the next enumeration yields, and the serials
    // authorization accepts.
    void Find(std::vector<Candidate> candidates, std::set<std::wstring> authorized)
    {
        world.candidates = std::move(candidates);
        world.authorized = std::move(authorized);
    }

    // Serials in the agent's list order, which the merge tests depend on.
    std::vector<std::wstring> Listed()
    {
        std::vector<std::wstring> serials;
        for (int i = 0; i < agent->GetDeviceCount(); ++i) serials.push_back(agent->GetDeviceInfo(i)->GetSerialNumber());
        return serials;
    }

    // Gets the entry without asking to open it, then drops the reference it took. The pointer is
    // therefore borrowed from the list and stays valid only while the agent holds the device.
    fakekind::Device* At(int index)
    {
        I_LMUsbDevice* piDevice = nullptr;
        EXPECT_EQ(agent->GetDevice(index, FALSE, &piDevice), LMUSB_OK);
        fakekind::Device* device = AsDevice(piDevice);
        piDevice->Release();
        return device;
    }

    LMUSB_RESULT Refresh() { return agent->Refresh(&param); }

    fakekind::World world;
    // world is declared before agent, so it is constructed first and is still alive when the agent
    // is built from it.
    fakekind::Agent* agent = new fakekind::Agent(world);
    tagLMUsbDeviceParam param{1, 1, nullptr};
};

using Serials = std::vector<std::wstring>;

TEST_F(AgentTest, RefreshWithNothingPresentGivesAnEmptyList)
{
    EXPECT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 0);
    // Even an enumeration that finds nothing must delete the enumerator and authorizer it made.
    EXPECT_EQ(world.enumeratorsDeleted, 1);
    EXPECT_EQ(world.authorizersDeleted, 1);
}

TEST_F(AgentTest, RefreshListsAuthorizedCandidatesInEnumerationOrder)
{
    Find({{L"A"}, {L"B"}, {L"C"}, {L"D"}}, {L"A", L"C", L"D"});
    EXPECT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(Listed(), (Serials{L"A", L"C", L"D"}));
    // B is the only candidate refused by authorization, so it is the only object destroyed.
    EXPECT_EQ(world.destroyed, (Serials{L"B"}));
    // Probed candidates are left closed.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(At(i)->IsOpen());
}

TEST_F(AgentTest, CandidatesThatCannotBeMadeOrOpenedAreDroppedWithoutAuthorization)
{
    // A's object is made but fails to open, so it is destroyed. C, with its third field set, never
    // reaches the destroyed list. Only B and D reach authorization, which gives the two modes
    // seen.
    Find({{L"A", LMUSB_DEV_ERR_OPEN_FAILED}, {L"B"}, {L"C", LMUSB_OK, true}, {L"D"}}, {L"A", L"B", L"C", L"D"});
    EXPECT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(Listed(), (Serials{L"B", L"D"}));
    EXPECT_EQ(world.destroyed, (Serials{L"A"}));
    EXPECT_EQ(world.modesSeen.size(), 2u);
}

TEST_F(AgentTest, DeviceStillPresentKeepsItsObjectAndTheNewOneIsDestroyed)
{
    Find({{L"A"}}, {L"A"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    fakekind::Device* first = At(0);

    ASSERT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 1);
    // The listed object stays in place; the fresh object made for A on the second refresh is
    // destroyed instead, which is why devicesMade reaches 2.
    EXPECT_EQ(At(0), first);
    // A count of 1 means only the list holds the object; At drops its own reference.
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(world.destroyed, (Serials{L"A"}));  // the second refresh's object
    EXPECT_EQ(world.devicesMade, 2);
}

TEST_F(AgentTest, MergeKeepsOrderAppendsNewAndRemovesAbsent)
{
    Find({{L"A"}, {L"B"}, {L"C"}}, {L"A", L"B", L"C"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    fakekind::Device* a = At(0);
    fakekind::Device* c = At(2);
    // Cleared so that only the second refresh's destructions are counted.
    world.destroyed.clear();

    // B detached, D attached, and the system now lists D before the others.
    Find({{L"D"}, {L"C"}, {L"A"}}, {L"A", L"C", L"D"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    // Entries still present keep their positions, and the new D is appended even though it was
    // enumerated first.
    EXPECT_EQ(Listed(), (Serials{L"A", L"C", L"D"}));
    EXPECT_EQ(At(0), a);
    EXPECT_EQ(At(1), c);
    // B's entry released; the fresh objects for C and A destroyed.
    EXPECT_EQ(std::count(world.destroyed.begin(), world.destroyed.end(), L"B"), 1);
    EXPECT_EQ(std::count(world.destroyed.begin(), world.destroyed.end(), L"A"), 1);
    EXPECT_EQ(std::count(world.destroyed.begin(), world.destroyed.end(), L"C"), 1);
}

TEST_F(AgentTest, ListedDeviceThatPassesReauthorizationStaysWithoutBeingEnumerated)
{
    Find({{L"A"}, {L"B"}}, {L"A", L"B"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    // A is neither enumerated nor authorized, so it is removed. B is not enumerated but still
    // passes re-authorization, so it stays.
    Find({}, {L"B"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(Listed(), (Serials{L"B"}));
    EXPECT_EQ(world.destroyed, (Serials{L"A"}));
}

TEST_F(AgentTest, SameSerialTwiceInOneRefreshGivesOneEntryTheFirstAdmitted)
{
    // Serials are compared ignoring ASCII letter case. The first one admitted is kept and the
    // later duplicate is destroyed.
    Find({{L"ab12"}, {L"AB12"}, {L"x"}}, {L"ab12", L"AB12", L"x"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(Listed(), (Serials{L"ab12", L"x"}));
    EXPECT_EQ(world.destroyed, (Serials{L"AB12"}));
}

TEST_F(AgentTest, SerialsDifferingOutsideAsciiLettersAreDifferentDevices)
{
    // These serials differ only by the case of a non-ASCII letter, which is not folded, so both
    // are listed.
    Find({{L"\u00C4-1"}, {L"\u00E4-1"}}, {L"\u00C4-1", L"\u00E4-1"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 2);
}

TEST_F(AgentTest, RefreshFailuresAndTheirEffectOnTheList)
{
    struct Case {
        const char* name;
        bool noEnumerator, noAuthorizer, beginFails;
        LMUSB_RESULT expected;
        int countAfter;
    };
    // The expected results of a failed second refresh: a missing enumerator or authorizer leaves
    // both earlier entries listed, while a failure to begin empties the list.
    const Case cases[] = {
        {"no enumerator", true, false, false, LMUSB_ERR_NO_ENUMERATOR, 2},
        {"no authorizer", false, true, false, LMUSB_ERR_INVALID_PARAM, 2},
        {"cannot begin", false, false, true, LMUSB_ERR_NO_DEVICE, 0},
    };
    for (const Case& c : cases) {
        fakekind::World w;
        auto* a = new fakekind::Agent(w);
        w.candidates = {{L"A"}, {L"B"}};
        w.authorized = {L"A", L"B"};
        ASSERT_EQ(a->Refresh(&param), LMUSB_OK);
        w.noEnumerator = c.noEnumerator;
        w.noAuthorizer = c.noAuthorizer;
        w.beginFails = c.beginFails;
        EXPECT_EQ(a->Refresh(&param), c.expected) << c.name;
        EXPECT_EQ(a->GetDeviceCount(), c.countAfter) << c.name;
        // Every entry dropped by the failed refresh is destroyed, so destroyed holds 2 -
        // countAfter serials.
        EXPECT_EQ(w.destroyed.size(), static_cast<size_t>(2 - c.countAfter)) << c.name;
        // Whatever the refresh made, it deleted.
        EXPECT_EQ(w.enumeratorsDeleted, c.noEnumerator ? 1 : 2) << c.name;
        EXPECT_EQ(w.authorizersDeleted, c.noAuthorizer || c.noEnumerator ? 1 : 2) << c.name;
        a->Release();
        // Releasing the agent destroys whatever it still listed, so both serials end up destroyed
        // in every case.
        EXPECT_EQ(w.destroyed.size(), 2u) << c.name;
    }
}

TEST_F(AgentTest, GetDeviceChecksPositionAndCountsReferences)
{
    Find({{L"A"}}, {L"A"});
    ASSERT_EQ(Refresh(), LMUSB_OK);

    I_LMUsbDevice* piDevice = nullptr;
    // Index -1, index 1 (equal to the count) and a null out-pointer are all refused, and piDevice
    // is left untouched.
    EXPECT_EQ(agent->GetDevice(-1, FALSE, &piDevice), LMUSB_ERR_INVALID_PARAM);
    EXPECT_EQ(agent->GetDevice(1, FALSE, &piDevice), LMUSB_ERR_INVALID_PARAM);
    EXPECT_EQ(agent->GetDevice(0, FALSE, nullptr), LMUSB_ERR_INVALID_PARAM);
    EXPECT_EQ(piDevice, nullptr);

    I_LMUsbDevice* first = nullptr;
    I_LMUsbDevice* second = nullptr;
    ASSERT_EQ(agent->GetDevice(0, TRUE, &first), LMUSB_OK);
    ASSERT_EQ(agent->GetDevice(0, FALSE, &second), LMUSB_OK);
    EXPECT_EQ(first, second);
    // The three references are the list's, first's and second's. Both calls return the same
    // object, and the TRUE in the first call is the one that opened it.
    EXPECT_EQ(AsDevice(first)->RefCount(), 3);
    EXPECT_TRUE(AsDevice(first)->IsOpen());
    first->Release();
    second->Release();
}

TEST_F(AgentTest, GetDeviceWhoseOpenFailsReturnsItsCodeAndAddsNoReference)
{
    Find({{L"A"}}, {L"A"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    fakekind::Device* device = At(0);
    // The open requested by the next GetDevice fails with this code, so the call returns that
    // code, sets no pointer and takes no reference.
    device->SetOpenResult(LMUSB_DEV_ERR_OPEN_FAILED);

    I_LMUsbDevice* piDevice = nullptr;
    EXPECT_EQ(agent->GetDevice(0, TRUE, &piDevice), LMUSB_DEV_ERR_OPEN_FAILED);
    EXPECT_EQ(piDevice, nullptr);
    EXPECT_EQ(device->RefCount(), 1);
}

TEST_F(AgentTest, HeldDeviceOutlivesItsRemovalAndTheAgent)
{
    Find({{L"A"}}, {L"A"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    I_LMUsbDevice* piDevice = nullptr;
    ASSERT_EQ(agent->GetDevice(0, FALSE, &piDevice), LMUSB_OK);

    Find({}, {});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceCount(), 0);
    agent->Release();
    agent = nullptr;
    // The reference held by the test keeps A alive after both its removal and the agent's release;
    // only the last Release, returning 0, destroys it.
    EXPECT_TRUE(world.destroyed.empty());
    EXPECT_STREQ(piDevice->GetDeviceInfo()->GetSerialNumber(), L"A");
    EXPECT_EQ(piDevice->Release(), 0);
    EXPECT_EQ(world.destroyed, (Serials{L"A"}));
}

TEST_F(AgentTest, GetDeviceInfoOutsideTheListIsNull)
{
    Find({{L"A"}}, {L"A"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    EXPECT_EQ(agent->GetDeviceInfo(-1), nullptr);
    EXPECT_EQ(agent->GetDeviceInfo(1), nullptr);
    ASSERT_NE(agent->GetDeviceInfo(0), nullptr);
}

TEST_F(AgentTest, FindDeviceFoldsOnlyAsciiLetters)
{
    Find({{L"abc-01"}, {L"SN\u00E9"}, {L"abc-02"}}, {L"abc-01", L"SN\u00E9", L"abc-02"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    const std::pair<const wchar_t*, int> cases[] = {
        {L"abc-01", 0}, {L"ABC-02", 2}, {L"sn\u00E9", 1}, {L"SN\u00C9", -1}, {L"abc-0", -1}, {L"", -1},
    };
    for (const auto& [serial, expected] : cases) {
        EXPECT_EQ(agent->FindDevice(serial), expected) << testing::PrintToString(std::wstring(serial));
    }
    EXPECT_EQ(agent->FindDevice(nullptr), -1);
}

TEST_F(AgentTest, LockIsHeldAcrossRefreshAndReentrantForItsThread)
{
    Find({{L"A"}}, {L"A"});
    std::atomic<bool> otherDone{false};
    std::thread other;
    int countInside = -1;
    // The hook runs inside Refresh on the refreshing thread. A count of 0 inside it shows both
    // that the lock can be re-entered there and that A is not yet listed at that point.
    world.duringAuthorize = [&] {
        // Same thread: must not deadlock.
        countInside = agent->GetDeviceCount();
        // Keeps a later call of the hook from starting a second thread.
        if (other.joinable()) return;
        other = std::thread([&] {
            fakekind::World w2;
            auto* a2 = new fakekind::Agent(w2);
            a2->GetDeviceCount();  // every agent shares the one lock
            otherDone = true;
            a2->Release();
        });
        // The other thread gets 50 ms to run. It must still be blocked, because the lock stays
        // held until Refresh returns; the join comes after Refresh.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherDone.load());
    };
    ASSERT_EQ(Refresh(), LMUSB_OK);
    other.join();
    EXPECT_TRUE(otherDone.load());
    EXPECT_EQ(countInside, 0);
}

// --- product mode and the access code

class AccessCodeTest : public AgentTest {
protected:
    // Every test in this suite starts with this code set as the setting.
    void SetUp() override { LMUsbSetAccessCodeSetting(L"Test-Code_42"); }
    void TearDown() override
    {
        // Clearing both settings lets later tests fall back to the default settings file.
        LMUsbSetAccessCodeSetting(nullptr);
        LMUsbSetSettingsFile(nullptr);
        AgentTest::TearDown();
    }
};

TEST_F(AccessCodeTest, OnlyTheExactCodeUnlocksInternalMode)
{
    EXPECT_TRUE(agent->ProductMode());
    const std::pair<const wchar_t*, LMUSB_RESULT> cases[] = {
        {L"Test-Code_42", LMUSB_OK},
        {L"test-code_42", LMUSB_ERR_ACCESS_CODE},
        {L"Test-Code_42 ", LMUSB_ERR_ACCESS_CODE},
        {L"Test-Code_4", LMUSB_ERR_ACCESS_CODE},
        {L"", LMUSB_ERR_ACCESS_CODE},
        {nullptr, LMUSB_ERR_ACCESS_CODE},
    };
    for (const auto& [code, expected] : cases) {
        // Start each case from internal mode, so a refusal must switch back.
        ASSERT_EQ(agent->SetAccessCode(L"Test-Code_42"), LMUSB_OK);
        EXPECT_EQ(agent->SetAccessCode(code), expected);
        // Any refused code leaves the agent in product mode, even just after a code that was
        // accepted.
        EXPECT_EQ(agent->ProductMode(), expected == LMUSB_OK ? FALSE : TRUE);
    }
}

TEST_F(AccessCodeTest, TheModeReachesEveryAuthorization)
{
    Find({{L"A"}}, {L"A"});
    ASSERT_EQ(Refresh(), LMUSB_OK);
    ASSERT_EQ(agent->SetAccessCode(L"Test-Code_42"), LMUSB_OK);
    ASSERT_EQ(Refresh(), LMUSB_OK);
    // First refresh: the candidate. Second: re-authorization, then the candidate.
    EXPECT_EQ(world.modesSeen, (std::vector<BOOL>{TRUE, FALSE, FALSE}));
}

TEST_F(AccessCodeTest, EmptySettingUnlocksNothing)
{
    // An empty setting refuses every code, including an empty one.
    LMUsbSetAccessCodeSetting(L"");
    for (const wchar_t* code : {L"", L" ", L"Test-Code_42"}) {
        EXPECT_EQ(agent->SetAccessCode(code), LMUSB_ERR_ACCESS_CODE);
        EXPECT_TRUE(agent->ProductMode());
    }
}

TEST_F(AccessCodeTest, CodeIsReadFromTheSettingFile)
{
    fake::System system;
    fake::Installed installed(system);
    // The fake profile is keyed as file|section|key.
    system.profile[L"/etc/dorv/lib.ini|UsbLib|AccessCode"] = L"FromFile-7";
    LMUsbSetAccessCodeSetting(nullptr);
    LMUsbSetSettingsFile(L"/etc/dorv/lib.ini");

    EXPECT_EQ(agent->SetAccessCode(L"Test-Code_42"), LMUSB_ERR_ACCESS_CODE);
    EXPECT_EQ(agent->SetAccessCode(L"FromFile-7"), LMUSB_OK);
    EXPECT_EQ(LMUsbGetAccessCodeSetting(), L"FromFile-7");
    // Read once, on first use.
    EXPECT_EQ(system.profileFilesRead, (Serials{L"/etc/dorv/lib.ini"}));
}

// The extension of the last path component is replaced with .ini, or .ini is appended when there
// is none; dots in directory names are left alone. So "/a.b/c.d.exe" gives "/a.b/c.d.ini".
TEST_F(AccessCodeTest, DefaultSettingFileSitsBesideTheExecutable)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Tools\\tavrel.exe", L"C:\\Tools\\tavrel.ini"},
        {L"/opt/dorv/DORV", L"/opt/dorv/DORV.ini"},
        {L"C:\\dir.v2\\prog", L"C:\\dir.v2\\prog.ini"},
        {L"/a.b/c.d.exe", L"/a.b/c.d.ini"},
    };
    LMUsbSetAccessCodeSetting(nullptr);
    for (const auto& [module, expected] : cases) {
        fake::System system;
        fake::Installed installed(system);
        system.moduleFileName = module;
        LMUsbSetSettingsFile(nullptr);
        // With no entry in that file, the setting reads as empty.
        EXPECT_EQ(LMUsbGetAccessCodeSetting(), L"");
        EXPECT_EQ(system.profileFilesRead, (Serials{expected}));
    }
    // However long the program's path, the file beside it is the one read.
    const std::wstring folder = L"/" + std::wstring(1500, L'd');
    fake::System system;
    fake::Installed installed(system);
    system.moduleFileName = folder + L"/DORV";
    LMUsbSetSettingsFile(nullptr);
    EXPECT_EQ(LMUsbGetAccessCodeSetting(), L"");
    EXPECT_EQ(system.profileFilesRead, (Serials{folder + L"/DORV.ini"}));
}

TEST_F(AccessCodeTest, MissingOrCutSettingUnlocksNothing)
{
    fake::System system;
    fake::Installed installed(system);
    LMUsbSetAccessCodeSetting(nullptr);

    LMUsbSetSettingsFile(L"/x/none.ini");
    EXPECT_EQ(agent->SetAccessCode(L""), LMUSB_ERR_ACCESS_CODE);

    // A value longer than the reader's buffer arrives cut; its cut form must not work.
    std::wstring longCode(400, L'k');
    system.profile[L"/x/long.ini|UsbLib|AccessCode"] = longCode;
    LMUsbSetSettingsFile(L"/x/long.ini");
    // Both the first 255 characters and the full value are refused, and the setting then reads as
    // empty.
    EXPECT_EQ(agent->SetAccessCode(longCode.substr(0, 255).c_str()), LMUSB_ERR_ACCESS_CODE);
    EXPECT_EQ(agent->SetAccessCode(longCode.c_str()), LMUSB_ERR_ACCESS_CODE);
    EXPECT_EQ(LMUsbGetAccessCodeSetting(), L"");
}

// --- notification registration

void WINAPI FakeGetHidGuid(LPGUID guid)
{
    *guid = sysguid::kHidInterface;
}

class NotificationTest : public AgentTest {
protected:
    void SetUp() override
    {
        // Unloading before the fake is installed makes the next load go through the fake system.
        g_HidApi.Unload();  // with the machine that loaded it
        installed = std::make_unique<fake::Installed>(system);
    }
    void TearDown() override
    {
        // The agent is released first, while the fake is still installed, so that its
        // unregistration reaches the fake.
        AgentTest::TearDown();
        g_HidApi.Unload();
        installed.reset();
    }
    fake::System system;
    std::unique_ptr<fake::Installed> installed;
};

TEST_F(NotificationTest, RegistersForTheHidInterfaceClass)
{
    system.loadableNames = {L"Hid.dll"};
    // The function is cast through a plain function pointer type to fit the FARPROC stored in the
    // exports map.
    system.exports["HidD_GetHidGuid"] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&FakeGetHidGuid));
    // Any non-null value will do; the handle is only passed through and compared.
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x77));

    EXPECT_EQ(agent->RegisterNotification(window), TRUE);
    ASSERT_EQ(system.registeredFilters.size(), 1u);
    const DEV_BROADCAST_DEVICEINTERFACE_W& filter = system.registeredFilters[0];
    // 32 matches sizeof(DEV_BROADCAST_DEVICEINTERFACE_W): three DWORDs, a GUID and one wide
    // character, padded to a multiple of four.
    EXPECT_EQ(filter.dbcc_size, 32u);
    EXPECT_EQ(filter.dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
    EXPECT_TRUE(fake::SameGuid(filter.dbcc_classguid, sysguid::kHidInterface));
    EXPECT_EQ(system.registeredRecipients[0], window);
    EXPECT_EQ(system.registeredFlags[0], static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));

    // A second registration first drops the first one.
    EXPECT_EQ(agent->RegisterNotification(window), TRUE);
    EXPECT_EQ(system.unregistered, 1);
    EXPECT_EQ(agent->UnregisterNotification(), TRUE);
    EXPECT_EQ(system.unregistered, 2);
    // With nothing registered, unregistering still returns TRUE but calls nothing.
    EXPECT_EQ(agent->UnregisterNotification(), TRUE);
    EXPECT_EQ(system.unregistered, 2);
}

TEST_F(NotificationTest, WithoutTheHidLibraryNothingIsRegistered)
{
    // Without Hid.dll the call still returns TRUE. It shows one message box and registers nothing,
    // so the later unregistration has nothing to drop.
    EXPECT_EQ(agent->RegisterNotification(nullptr), TRUE);
    EXPECT_TRUE(system.registeredFilters.empty());
    EXPECT_EQ(system.boxTexts.size(), 1u);
    EXPECT_EQ(agent->UnregisterNotification(), TRUE);
    EXPECT_EQ(system.unregistered, 0);
}

TEST_F(NotificationTest, ReleaseUnregisters)
{
    system.loadableNames = {L"Hid.dll"};
    system.exports["HidD_GetHidGuid"] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&FakeGetHidGuid));
    agent->RegisterNotification(nullptr);
    agent->Release();
    agent = nullptr;
    // Releasing the agent drops its registration.
    EXPECT_EQ(system.unregistered, 1);
}

// --- assertions

TEST(AgentAssertion, PrintsConditionSourceAndLineThenAborts)
{
    // The second argument is a regular expression matched against the text written to standard
    // error before the process ends.
    EXPECT_DEATH(LMUsbAssertFailed("NULL != piDevice", "lmusbdeviceagent", 123),
                 "Assertion failed: NULL != piDevice, file lmusbdeviceagent, line 123");
}

}  // namespace
