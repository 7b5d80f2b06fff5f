/*
 * Checks how the simulated loader presents the HID library: which names load it, which entry
 * points it exports and how they answer when no HID device exists, setups where the library or one
 * entry point is missing or the library sits beside the executable, and how device-notification
 * registrations are recorded. Loads and frees go through the sys calls of a machine installed by
 * ScopedMachine. The machine's own accessors then confirm the effect.
 */
#include <gtest/gtest.h>

#include "simtestutil.h"

namespace {

// Converts the FARPROC from GetProcAddress through a plain function-pointer type into the typed
// entry point. A missing name gives a null pointer.
template <typename Fn>
Fn Proc(HMODULE mod, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(sys::GetProcAddress(mod, name)));
}

TEST(SimHid, LibraryNameIsMatchedWithoutCase)
{
    struct Case {
        const wchar_t* name;
        bool loads;
    };
    // A bare name, with or without the .dll extension and in any case, loads the library, as does
    // the name under any directory. A different file name, even one ending in hid.dll, does not
    // load it, and neither does the empty name.
    const Case cases[] = {
        {L"Hid.dll", true},
        {L"HID.DLL", true},
        {L"hid", true},
        {L"C:\\Windows\\System32\\hid.dll", true},
        {L"D:\\Somewhere\\Hid.dll", true},
        {L"hidclass.dll", false},
        {L"C:\\Windows\\System32\\xhid.dll", false},
        {L"", false},
    };
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    for (const auto& c : cases) {
        HMODULE mod = sys::LoadLibraryW(c.name);
        // The length of the name identifies the failing case in the message.
        EXPECT_EQ(mod != nullptr, c.loads) << std::wstring(c.name).size();
        if (mod) {
            EXPECT_TRUE(sys::FreeLibrary(mod));
        } else {
            EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        }
    }
    // Every successful load above was freed, so the library is no longer loaded.
    EXPECT_FALSE(m.HidLibraryLoaded());
}

TEST(SimHid, EntryPointsHaveTheLoadersTypesAndAnswer)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    HMODULE mod = sys::LoadLibraryW(L"Hid.dll");
    ASSERT_NE(mod, nullptr);
    EXPECT_TRUE(m.HidLibraryLoaded());

    auto getGuid = Proc<PFN_HidD_GetHidGuid>(mod, "HidD_GetHidGuid");
    ASSERT_NE(getGuid, nullptr);
    GUID guid{};
    getGuid(&guid);
    EXPECT_TRUE(guid == sysguid::kHidInterface);

    // No virtual HID device exists: every report call fails.
    auto setFeature = Proc<PFN_HidD_SetFeature>(mod, "HidD_SetFeature");
    auto getCaps = Proc<PFN_HidP_GetCaps>(mod, "HidP_GetCaps");
    ASSERT_NE(setFeature, nullptr);
    ASSERT_NE(getCaps, nullptr);
    // The report starts with its ID byte 0xF0. The handle value is made up and matches no device,
    // so the call fails as an invalid handle.
    uint8_t report[9] = {0xF0};
    EXPECT_FALSE(setFeature(reinterpret_cast<HANDLE>(0x4444), report, sizeof(report)));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HIDP_CAPS caps{};
    EXPECT_EQ(getCaps(nullptr, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    // The call log keeps the failed call, with the buffer length, 9, as its second number.
    ASSERT_EQ(m.CallsTo("HidD_SetFeature").size(), 1u);
    EXPECT_EQ(m.CallsTo("HidD_SetFeature")[0].numbers.at(1), sizeof(report));

    for (const char* name :
         {"HidD_GetFeature", "HidD_SetOutputReport", "HidD_GetInputReport", "HidD_FreePreparsedData",
          "HidD_GetPreparsedData", "HidD_GetAttributes", "HidP_GetSpecificButtonCaps", "HidP_GetSpecificValueCaps"})
        EXPECT_NE(sys::GetProcAddress(mod, name), nullptr) << name;
    // HidD_FlushQueue is not exported, and asking for a name that is not exported sets
    // ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(sys::GetProcAddress(mod, "HidD_FlushQueue"), nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    wchar_t path[MAX_PATH];
    EXPECT_GT(sys::GetModuleFileNameW(mod, path, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(path), m.HidLibraryPath());

    // Once the only load is freed, the module handle is dead: lookups return null and a second
    // free fails.
    EXPECT_TRUE(sys::FreeLibrary(mod));
    EXPECT_EQ(sys::GetProcAddress(mod, "HidD_GetHidGuid"), nullptr);
    EXPECT_FALSE(sys::FreeLibrary(mod));
}

TEST(SimHid, MissingLibraryAndMissingEntryPoint)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    m.SetHidLibrary(sim::HidLibrary::Missing);
    EXPECT_EQ(sys::LoadLibraryW(L"Hid.dll"), nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    m.SetHidLibrary(sim::HidLibrary::System);
    // Only the removed entry point disappears; the others still resolve.
    m.RemoveHidEntryPoint("HidD_GetInputReport");
    HMODULE mod = sys::LoadLibraryW(L"Hid.dll");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(sys::GetProcAddress(mod, "HidD_GetInputReport"), nullptr);
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(sys::GetProcAddress(mod, "HidD_SetOutputReport"), nullptr);
    sys::FreeLibrary(mod);
}

TEST(SimHid, CopyBesideTheExecutableIsFoundOnlyByItsPath)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    // In this mode only a full path into the executable's directory loads the library; the bare
    // name and the System32 path both fail. The path comparison ignores case, and the reported
    // path keeps the directory's case as set by SetModuleFileName.
    m.SetModuleFileName(L"C:\\Tools\\DORV.exe");
    m.SetHidLibrary(sim::HidLibrary::BesideExecutable);
    EXPECT_EQ(sys::LoadLibraryW(L"Hid.dll"), nullptr);
    EXPECT_EQ(sys::LoadLibraryW(L"C:\\Windows\\System32\\Hid.dll"), nullptr);
    HMODULE mod = sys::LoadLibraryW(L"C:\\tools\\Hid.dll");
    EXPECT_NE(mod, nullptr);
    EXPECT_EQ(m.HidLibraryPath(), L"C:\\Tools\\Hid.dll");
    sys::FreeLibrary(mod);
}

TEST(SimNotification, RegistrationsAreRecordedAndRemoved)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = sysguid::kHidInterface;
    HWND window = reinterpret_cast<HWND>(0x1234);
    // A device-interface filter for the HID class is accepted and stored with its recipient and
    // class.
    HDEVNOTIFY reg = sys::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(m.Registrations().size(), 1u);
    EXPECT_EQ(m.Registrations()[0].recipient, window);
    EXPECT_TRUE(m.Registrations()[0].interfaceClass == sysguid::kHidInterface);

    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    // Volume filters and a null filter are refused with a null return. They add nothing, as the
    // empty list after the single unregister shows.
    EXPECT_EQ(sys::RegisterDeviceNotificationW(window, &volume, 0), nullptr);
    EXPECT_EQ(sys::RegisterDeviceNotificationW(window, nullptr, 0), nullptr);

    EXPECT_TRUE(sys::UnregisterDeviceNotification(reg));
    EXPECT_TRUE(m.Registrations().empty());
    // A second unregister of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(sys::UnregisterDeviceNotification(reg));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
