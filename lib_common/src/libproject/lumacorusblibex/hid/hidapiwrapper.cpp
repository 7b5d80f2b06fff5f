/*
 * Loads the HID class library at run time and forwards each HID call through a table of entry
 * points resolved from it. The single global wrapper tries to load in its constructor. Each
 * forwarder then calls EnsureLoaded, which retries under a mutex and shows a warning box when the
 * library still cannot be found; after that it calls the resolved entry or returns that call's
 * failure value. The module handle works as the publication flag: the table is filled before the
 * handle is stored with release order, and readers check it with acquire order before they read an
 * entry. Unload empties the handle before the table, so the next forwarder call loads the library
 * again.
 */
#include "hid/hidapiwrapper.h"

#include "sys.h"

namespace {

// The table's types are exact; going through a generic function type keeps
// the compiler from warning about the cast from the loader's FARPROC.
template <class PFN>
PFN ResolveEntry(HMODULE hModule, const char* pszName)
{
    // GetProcAddress gives null for a missing name, so that entry stays null and its forwarder
    // returns its failure value.
    FARPROC pfnProc = sys::GetProcAddress(hModule, pszName);
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(pfnProc));
}

}  // namespace

// Constructed during static initialization, so the first attempt to load happens then, without any
// warning box.
C_HidApiWrapper g_HidApi;

C_HidApiWrapper::C_HidApiWrapper() : m_hModule(nullptr)
{
    // The table starts empty even when the load fails; the handle is stored only after
    // ResolveEntries has filled the table.
    ClearEntries();
    HMODULE hModule = LoadModule();
    if (hModule != nullptr) {
        ResolveEntries(hModule);
        m_hModule.store(hModule, std::memory_order_release);
    }
}

C_HidApiWrapper::~C_HidApiWrapper()
{
    Unload();
}

BOOL C_HidApiWrapper::IsLoaded() const
{
    // The acquire load pairs with the release stores, so a TRUE answer also makes the entries
    // written before the store visible.
    return m_hModule.load(std::memory_order_acquire) != nullptr;
}

void C_HidApiWrapper::EnsureLoaded()
{
    // A fast check without the lock; the second check under the lock covers another thread that
    // loaded the library in between.
    if (IsLoaded()) return;
    {
        std::lock_guard<std::mutex> lock(m_mtxLoad);
        if (IsLoaded()) return;
        HMODULE hModule = LoadModule();
        if (hModule != nullptr) {
            ResolveEntries(hModule);
            m_hModule.store(hModule, std::memory_order_release);
            return;
        }
    }
    // Outside the lock: the box is modal, and another thread may still try.
    sys::MessageBoxW(nullptr, L"Unable to load 'Hid.dll' !!!", L"LumacorUsbLib.dll", MB_ICONWARNING | MB_OK);
}

void C_HidApiWrapper::Unload()
{
    std::lock_guard<std::mutex> lock(m_mtxLoad);
    // The exchange lets only one caller free the module. A second Unload, such as the destructor's
    // after an explicit one, finds null and returns.
    HMODULE hModule = m_hModule.exchange(nullptr, std::memory_order_acq_rel);
    if (hModule == nullptr) return;
    ClearEntries();
    sys::FreeLibrary(hModule);
}

// Tries the normal search by name first, then a file named Hid.dll in the executable's own
// directory. For an executable at C:\Tools\app.exe, the split gives "C:" and "\Tools\", and the
// second try loads C:\Tools\Hid.dll.
HMODULE C_HidApiWrapper::LoadModule()
{
    HMODULE hModule = sys::LoadLibraryW(L"Hid.dll");
    if (hModule != nullptr) return hModule;

    // A copy beside the executable.
    wchar_t tszModuleFileName[MAX_PATH] = {};
    DWORD dwLength = sys::GetModuleFileNameW(nullptr, tszModuleFileName, MAX_PATH);
    // A length of MAX_PATH or more means the module name was cut off, so no path is built from it.
    if (dwLength == 0 || dwLength >= MAX_PATH) return nullptr;
    wchar_t tszDrive[3] = {};
    wchar_t tszDir[256] = {};
    // The directory buffer holds 256 characters, so a longer directory makes the split fail and
    // the load give up.
    if (sys::_wsplitpath_s(tszModuleFileName, tszDrive, 3, tszDir, 256, nullptr, 0, nullptr, 0) != 0) return nullptr;
    wchar_t tszDllFileName[MAX_PATH] = {};
    if (sys::_wmakepath_s(tszDllFileName, MAX_PATH, tszDrive, tszDir, L"Hid", L".dll") != 0) return nullptr;
    return sys::LoadLibraryW(tszDllFileName);
}

// decltype gives each member's exact pointer type, so every entry is converted to the type of the
// field it fills.
#define HIDAPI_RESOLVE(member, name) member = ResolveEntry<decltype(member)>(hModule, name)

void C_HidApiWrapper::ResolveEntries(HMODULE hModule)
{
    HIDAPI_RESOLVE(m_pfnGetHidGuid, "HidD_GetHidGuid");
    HIDAPI_RESOLVE(m_pfnSetFeature, "HidD_SetFeature");
    HIDAPI_RESOLVE(m_pfnGetFeature, "HidD_GetFeature");
    HIDAPI_RESOLVE(m_pfnSetOutputReport, "HidD_SetOutputReport");
    HIDAPI_RESOLVE(m_pfnGetInputReport, "HidD_GetInputReport");
    HIDAPI_RESOLVE(m_pfnFreePreparsedData, "HidD_FreePreparsedData");
    HIDAPI_RESOLVE(m_pfnGetPreparsedData, "HidD_GetPreparsedData");
    HIDAPI_RESOLVE(m_pfnGetAttributes, "HidD_GetAttributes");
    HIDAPI_RESOLVE(m_pfnGetSpecificButtonCaps, "HidP_GetSpecificButtonCaps");
    HIDAPI_RESOLVE(m_pfnGetSpecificValueCaps, "HidP_GetSpecificValueCaps");
    HIDAPI_RESOLVE(m_pfnGetCaps, "HidP_GetCaps");
}

// Called before the first load and by Unload; a null entry makes its forwarder return the failure
// value.
void C_HidApiWrapper::ClearEntries()
{
    m_pfnGetHidGuid = nullptr;
    m_pfnSetFeature = nullptr;
    m_pfnGetFeature = nullptr;
    m_pfnSetOutputReport = nullptr;
    m_pfnGetInputReport = nullptr;
    m_pfnFreePreparsedData = nullptr;
    m_pfnGetPreparsedData = nullptr;
    m_pfnGetAttributes = nullptr;
    m_pfnGetSpecificButtonCaps = nullptr;
    m_pfnGetSpecificValueCaps = nullptr;
    m_pfnGetCaps = nullptr;
}

// Loads when needed, then calls the entry or answers the failure value.
#define HIDAPI_FORWARD(member, failure, ...)                                  \
    g_HidApi.EnsureLoaded();                                                  \
    auto pfnEntry = g_HidApi.IsLoaded() ? g_HidApi.member : nullptr;          \
    if (pfnEntry == nullptr) return failure;                                  \
    return pfnEntry(__VA_ARGS__)

// The failure value is empty here, so with no entry the function returns without writing the GUID.
// Callers zero it first to detect that.
void HidApi_GetHidGuid(LPGUID pGuid)
{
    HIDAPI_FORWARD(m_pfnGetHidGuid, , pGuid);
}

// HidD_ forwarders return FALSE when the library or the entry is missing, which is the same result
// as a failed request.
BOOLEAN HidApi_SetFeature(HANDLE hDevice, PVOID pBuffer, ULONG ulLength)
{
    HIDAPI_FORWARD(m_pfnSetFeature, FALSE, hDevice, pBuffer, ulLength);
}

BOOLEAN HidApi_GetFeature(HANDLE hDevice, PVOID pBuffer, ULONG ulLength)
{
    HIDAPI_FORWARD(m_pfnGetFeature, FALSE, hDevice, pBuffer, ulLength);
}

BOOLEAN HidApi_SetOutputReport(HANDLE hDevice, PVOID pBuffer, ULONG ulLength)
{
    HIDAPI_FORWARD(m_pfnSetOutputReport, FALSE, hDevice, pBuffer, ulLength);
}

BOOLEAN HidApi_GetInputReport(HANDLE hDevice, PVOID pBuffer, ULONG ulLength)
{
    HIDAPI_FORWARD(m_pfnGetInputReport, FALSE, hDevice, pBuffer, ulLength);
}

BOOLEAN HidApi_FreePreparsedData(PHIDP_PREPARSED_DATA pPreparsedData)
{
    HIDAPI_FORWARD(m_pfnFreePreparsedData, FALSE, pPreparsedData);
}

BOOLEAN HidApi_GetPreparsedData(HANDLE hDevice, PHIDP_PREPARSED_DATA* ppPreparsedData)
{
    HIDAPI_FORWARD(m_pfnGetPreparsedData, FALSE, hDevice, ppPreparsedData);
}

BOOLEAN HidApi_GetAttributes(HANDLE hDevice, PHIDD_ATTRIBUTES psAttributes)
{
    HIDAPI_FORWARD(m_pfnGetAttributes, FALSE, hDevice, psAttributes);
}

// HidP_ forwarders return HIDP_STATUS_INVALID_PREPARSED_DATA when missing, the status that
// ReadInputReports treats as fatal.
NTSTATUS HidApi_GetSpecificButtonCaps(HIDP_REPORT_TYPE eReportType, USAGE wUsagePage, USHORT wLinkCollection,
                                      USAGE wUsage, PHIDP_BUTTON_CAPS psButtonCaps, PUSHORT pwButtonCapsLength,
                                      PHIDP_PREPARSED_DATA pPreparsedData)
{
    HIDAPI_FORWARD(m_pfnGetSpecificButtonCaps, HIDP_STATUS_INVALID_PREPARSED_DATA, eReportType, wUsagePage,
                   wLinkCollection, wUsage, psButtonCaps, pwButtonCapsLength, pPreparsedData);
}

NTSTATUS HidApi_GetSpecificValueCaps(HIDP_REPORT_TYPE eReportType, USAGE wUsagePage, USHORT wLinkCollection,
                                     USAGE wUsage, PHIDP_VALUE_CAPS psValueCaps, PUSHORT pwValueCapsLength,
                                     PHIDP_PREPARSED_DATA pPreparsedData)
{
    HIDAPI_FORWARD(m_pfnGetSpecificValueCaps, HIDP_STATUS_INVALID_PREPARSED_DATA, eReportType, wUsagePage,
                   wLinkCollection, wUsage, psValueCaps, pwValueCapsLength, pPreparsedData);
}

NTSTATUS HidApi_GetCaps(PHIDP_PREPARSED_DATA pPreparsedData, PHIDP_CAPS psCaps)
{
    HIDAPI_FORWARD(m_pfnGetCaps, HIDP_STATUS_INVALID_PREPARSED_DATA, pPreparsedData, psCaps);
}
