/*
 * Tests the loader that forwards HID calls to Hid.dll, with a faked operating system standing in
 * for the real one. Each test installs a fake::System and chooses which library names load and
 * which entries that library exports. It then drives the global wrapper g_HidApi through its
 * HidApi_* forwarders and checks what the fake recorded: load attempts, entry lookups, warning
 * boxes and freed modules. The forwarder table lets one loop call each of the eleven forwarders,
 * and each call reports whether it reached the faked library.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "fakesystem.h"
#include "hid/hidapiwrapper.h"

namespace {

// Fills in the HID interface class, so a test can tell a forwarded call from a GUID that was left
// untouched.
void WINAPI FakeGetHidGuid(LPGUID guid)
{
    *guid = sysguid::kHidInterface;
}
// Serves all four report calls and marks the first byte of the buffer, so a test can see that the
// caller's buffer and length reached it.
BOOLEAN WINAPI FakeReport(HANDLE, PVOID buffer, ULONG length)
{
    if (length > 0) static_cast<BYTE*>(buffer)[0] = 0xA5;
    return TRUE;
}
BOOLEAN WINAPI FakeFreePreparsedData(PHIDP_PREPARSED_DATA)
{
    return TRUE;
}
BOOLEAN WINAPI FakeGetPreparsedData(HANDLE, PHIDP_PREPARSED_DATA*)
{
    return TRUE;
}
BOOLEAN WINAPI FakeGetAttributes(HANDLE, PHIDD_ATTRIBUTES attributes)
{
    attributes->VendorID = 0x1234;
    return TRUE;
}
NTSTATUS WINAPI FakeGetSpecificButtonCaps(HIDP_REPORT_TYPE, USAGE, USHORT, USAGE, PHIDP_BUTTON_CAPS, PUSHORT,
                                          PHIDP_PREPARSED_DATA)
{
    return HIDP_STATUS_SUCCESS;
}
NTSTATUS WINAPI FakeGetSpecificValueCaps(HIDP_REPORT_TYPE, USAGE, USHORT, USAGE, PHIDP_VALUE_CAPS, PUSHORT,
                                         PHIDP_PREPARSED_DATA)
{
    return HIDP_STATUS_SUCCESS;
}
NTSTATUS WINAPI FakeGetCaps(PHIDP_PREPARSED_DATA, PHIDP_CAPS caps)
{
    caps->InputReportByteLength = 9;
    return HIDP_STATUS_SUCCESS;
}

// Turns a pointer to any of the fakes into FARPROC, the type GetProcAddress hands out and the
// export table holds; both casts go between function pointer types only.
template <class F>
FARPROC Proc(F* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Makes the fake library export all eleven entries the wrapper resolves; a test that needs a
// missing entry erases one afterwards.
void ExportEverything(fake::System& system)
{
    system.exports = {
        {"HidD_GetHidGuid", Proc(&FakeGetHidGuid)},
        {"HidD_SetFeature", Proc(&FakeReport)},
        {"HidD_GetFeature", Proc(&FakeReport)},
        {"HidD_SetOutputReport", Proc(&FakeReport)},
        {"HidD_GetInputReport", Proc(&FakeReport)},
        {"HidD_FreePreparsedData", Proc(&FakeFreePreparsedData)},
        {"HidD_GetPreparsedData", Proc(&FakeGetPreparsedData)},
        {"HidD_GetAttributes", Proc(&FakeGetAttributes)},
        {"HidP_GetSpecificButtonCaps", Proc(&FakeGetSpecificButtonCaps)},
        {"HidP_GetSpecificValueCaps", Proc(&FakeGetSpecificValueCaps)},
        {"HidP_GetCaps", Proc(&FakeGetCaps)},
    };
}

// Every forwarder once; each answers whether it got through to the library.
struct Forwarder {
    const char* name;
    bool (*call)();
};

// Arguments for the forwarders; they are globals because the lambdas in the table capture nothing
// and decay to plain function pointers.
BYTE g_buffer[16];
HIDP_CAPS g_caps;
HIDD_ATTRIBUTES g_attributes;

const Forwarder kForwarders[] = {
    {"HidD_GetHidGuid",
     [] {
         GUID guid = {};
         HidApi_GetHidGuid(&guid);
         return fake::SameGuid(guid, sysguid::kHidInterface);
     }},
    {"HidD_SetFeature", [] { return HidApi_SetFeature(nullptr, g_buffer, sizeof(g_buffer)) == TRUE; }},
    {"HidD_GetFeature", [] { return HidApi_GetFeature(nullptr, g_buffer, sizeof(g_buffer)) == TRUE; }},
    {"HidD_SetOutputReport", [] { return HidApi_SetOutputReport(nullptr, g_buffer, sizeof(g_buffer)) == TRUE; }},
    {"HidD_GetInputReport", [] { return HidApi_GetInputReport(nullptr, g_buffer, sizeof(g_buffer)) == TRUE; }},
    {"HidD_FreePreparsedData", [] { return HidApi_FreePreparsedData(nullptr) == TRUE; }},
    {"HidD_GetPreparsedData",
     [] {
         PHIDP_PREPARSED_DATA data = nullptr;
         return HidApi_GetPreparsedData(nullptr, &data) == TRUE;
     }},
    {"HidD_GetAttributes", [] { return HidApi_GetAttributes(nullptr, &g_attributes) == TRUE; }},
    {"HidP_GetSpecificButtonCaps",
     [] {
         NTSTATUS status = HidApi_GetSpecificButtonCaps(HidP_Input, 0, 0, 0, nullptr, nullptr, nullptr);
         // An unresolved HidP entry answers HIDP_STATUS_INVALID_PREPARSED_DATA, so any other
         // status means neither the forward nor the failure path was taken.
         EXPECT_TRUE(status == HIDP_STATUS_SUCCESS || status == HIDP_STATUS_INVALID_PREPARSED_DATA);
         return status == HIDP_STATUS_SUCCESS;
     }},
    {"HidP_GetSpecificValueCaps",
     [] {
         NTSTATUS status = HidApi_GetSpecificValueCaps(HidP_Input, 0, 0, 0, nullptr, nullptr, nullptr);
         EXPECT_TRUE(status == HIDP_STATUS_SUCCESS || status == HIDP_STATUS_INVALID_PREPARSED_DATA);
         return status == HIDP_STATUS_SUCCESS;
     }},
    {"HidP_GetCaps",
     [] {
         NTSTATUS status = HidApi_GetCaps(nullptr, &g_caps);
         EXPECT_TRUE(status == HIDP_STATUS_SUCCESS || status == HIDP_STATUS_INVALID_PREPARSED_DATA);
         return status == HIDP_STATUS_SUCCESS;
     }},
};

class HidLoaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_HidApi.Unload();  // with the machine that loaded it at start-up
        // The fake goes in only after the unload, so the next forwarder call loads through it.
        installed = std::make_unique<fake::Installed>(system);
    }
    void TearDown() override
    {
        // Unloading before the fake is removed lets the module be freed through the fake rather
        // than through the real system.
        g_HidApi.Unload();
        installed.reset();
    }

    fake::System system;
    std::unique_ptr<fake::Installed> installed;
};

TEST_F(HidLoaderTest, MissingLibraryShowsTheBoxOnEveryCallAndFails)
{
    // The box count rises by one on every call: 11 forwarders over 2 rounds give 22 boxes, so a
    // failed load is neither remembered nor silenced.
    size_t boxes = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Forwarder& f : kForwarders) {
            EXPECT_FALSE(f.call()) << f.name;
            EXPECT_EQ(system.boxTexts.size(), ++boxes) << f.name;
        }
    }
    for (size_t i = 0; i < system.boxTexts.size(); ++i) {
        EXPECT_EQ(system.boxTexts[i], L"Unable to load 'Hid.dll' !!!");
        EXPECT_EQ(system.boxCaptions[i], L"LumacorUsbLib.dll");
        EXPECT_EQ(system.boxTypes[i], static_cast<UINT>(MB_ICONWARNING | MB_OK));
    }
    EXPECT_FALSE(g_HidApi.IsLoaded());
}

TEST_F(HidLoaderTest, FailureValuesAreFalseAndInvalidPreparsedData)
{
    g_buffer[0] = 0;
    // With nothing loaded, the call returns its failure value and the buffer keeps its 0.
    EXPECT_EQ(HidApi_GetInputReport(nullptr, g_buffer, 1), FALSE);
    EXPECT_EQ(g_buffer[0], 0);
    EXPECT_EQ(HidApi_GetCaps(nullptr, &g_caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_EQ(HidApi_GetSpecificValueCaps(HidP_Feature, 1, 0, 1, nullptr, nullptr, nullptr),
              HIDP_STATUS_INVALID_PREPARSED_DATA);
    GUID guid = {};
    guid.Data1 = 0x5A5A5A5A;
    HidApi_GetHidGuid(&guid);
    EXPECT_EQ(guid.Data1, 0x5A5A5A5Au);  // nothing written
}

TEST_F(HidLoaderTest, SystemLibraryFirstThenTheCopyBesideTheExecutable)
{
    system.moduleFileName = L"C:\\Program Files\\Tavrel\\tavrel.exe";
    HidApi_GetFeature(nullptr, g_buffer, 1);
    // The second try joins the executable's directory, taken from its module file name, with the
    // library name.
    EXPECT_EQ(system.loadAttempts, (std::vector<std::wstring>{L"Hid.dll", L"C:\\Program Files\\Tavrel\\Hid.dll"}));
}

TEST_F(HidLoaderTest, CopyBesideTheExecutableIsLoadedWithoutABox)
{
    system.loadableNames = {L"C:\\Program Files\\Tavrel\\Hid.dll"};
    ExportEverything(system);
    for (const Forwarder& f : kForwarders) EXPECT_TRUE(f.call()) << f.name;
    EXPECT_TRUE(system.boxTexts.empty());
}

TEST_F(HidLoaderTest, LoadsAndResolvesOnceThenForwards)
{
    system.loadableNames = {L"Hid.dll"};
    ExportEverything(system);
    for (int round = 0; round < 3; ++round) {
        for (const Forwarder& f : kForwarders) EXPECT_TRUE(f.call()) << f.name;
    }
    // Three rounds of 11 calls make one load attempt and 11 lookups: all entries are resolved
    // together on the first call and reused after that.
    EXPECT_EQ(system.loadAttempts.size(), 1u);
    EXPECT_EQ(system.procLookups, 11);
    EXPECT_TRUE(system.boxTexts.empty());

    g_buffer[0] = 0;
    EXPECT_EQ(HidApi_GetInputReport(nullptr, g_buffer, 1), TRUE);
    EXPECT_EQ(g_buffer[0], 0xA5);  // arguments reach the entry unchanged
}

TEST_F(HidLoaderTest, MissingEntryFailsOnlyItsOwnForwarder)
{
    system.loadableNames = {L"Hid.dll"};
    for (const Forwarder& missing : kForwarders) {
        // Each pass unloads so the next call resolves afresh against an export table lacking one
        // entry; no box appears, because the library itself loaded.
        g_HidApi.Unload();
        ExportEverything(system);
        system.exports.erase(missing.name);
        for (const Forwarder& f : kForwarders) {
            EXPECT_EQ(f.call(), std::string(f.name) != missing.name) << "without " << missing.name << ": " << f.name;
        }
    }
    EXPECT_TRUE(system.boxTexts.empty());
}

TEST_F(HidLoaderTest, ConstructionLoadsAtOnceAndAFailureThereShowsNothing)
{
    {
        C_HidApiWrapper loader;
        EXPECT_FALSE(loader.IsLoaded());
        // The constructor tries both places at once but shows nothing; the box comes only from
        // EnsureLoaded.
        EXPECT_EQ(system.loadAttempts.size(), 2u);
        EXPECT_TRUE(system.boxTexts.empty());
        loader.EnsureLoaded();
        EXPECT_EQ(system.boxTexts.size(), 1u);
    }
    system.loadableNames = {L"Hid.dll"};
    ExportEverything(system);
    {
        C_HidApiWrapper loader;
        EXPECT_TRUE(loader.IsLoaded());
        EXPECT_NE(loader.m_pfnGetCaps, nullptr);
    }
    // Only the second wrapper loaded a module, hence one free.
    EXPECT_EQ(system.freedModules, 1);  // freed by the destructor
}

TEST_F(HidLoaderTest, LateLoadFromTwoThreadsLoadsOnce)
{
    system.loadableNames = {L"Hid.dll"};
    ExportEverything(system);
    std::vector<std::thread> threads;
    // Four threads race on the first call; one load attempt and 11 lookups show that the load runs
    // once under contention.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int n = 0; n < 100; ++n) {
                HIDD_ATTRIBUTES attributes{};
                EXPECT_EQ(HidApi_GetAttributes(nullptr, &attributes), TRUE);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(system.loadAttempts.size(), 1u);
    EXPECT_EQ(system.procLookups, 11);
}

}  // namespace
