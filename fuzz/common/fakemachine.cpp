/*
 * Provides a fake HID class library reached through the backend's loader calls. LoadLibraryW hands
 * out one fixed module handle for the library name, GetProcAddress maps entry-point names to free
 * functions that forward to whichever FakeHid g_hid points at, and FreeLibrary accepts only that
 * handle. ScopedFakeHid swaps g_hid for a scope and reloads the library's HID loader, so the
 * backend must be installed before it is constructed. The default FakeHid accepts every write,
 * refuses every read and reports a fixed GUID.
 */
#include "fakemachine.h"

#include <cstring>
#include <cwchar>

#include "hid/hidapiwrapper.h"

namespace fuzz {

namespace {

FakeHid g_defaultHid;
// Each forwarding entry reads this at call time, so a swap by ScopedFakeHid redirects entries
// already handed out; outside any scope the defaults answer.
FakeHid* g_hid = &g_defaultHid;
// Never dereferenced: only compared in GetProcAddress and FreeLibrary.
HMODULE const kHidModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x4D1D0000));

void WINAPI HidD_GetHidGuid(LPGUID g) { g_hid->GetHidGuid(g); }
BOOLEAN WINAPI HidD_SetFeature(HANDLE h, PVOID p, ULONG n) { return g_hid->SetFeature(h, p, n); }
BOOLEAN WINAPI HidD_GetFeature(HANDLE h, PVOID p, ULONG n) { return g_hid->GetFeature(h, p, n); }
BOOLEAN WINAPI HidD_SetOutputReport(HANDLE h, PVOID p, ULONG n) { return g_hid->SetOutputReport(h, p, n); }
BOOLEAN WINAPI HidD_GetInputReport(HANDLE h, PVOID p, ULONG n) { return g_hid->GetInputReport(h, p, n); }
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE h, PHIDP_PREPARSED_DATA* pp) { return g_hid->GetPreparsedData(h, pp); }
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA p) { return g_hid->FreePreparsedData(p); }
BOOLEAN WINAPI HidD_GetAttributes(HANDLE h, PHIDD_ATTRIBUTES a) { return g_hid->GetAttributes(h, a); }
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA p, PHIDP_CAPS c) { return g_hid->GetCaps(p, c); }

template <class F>
FARPROC Entry(F* pfn)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(pfn));
}

// A pointer the library only hands back; never read through.
struct FakePreparsed {
    int unused;
} g_preparsed;

}  // namespace

FakeHid::~FakeHid() {}

void FakeHid::GetHidGuid(LPGUID pGuid)
{
    static const GUID kHid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    if (pGuid) *pGuid = kHid;
}
BOOLEAN FakeHid::SetFeature(HANDLE, PVOID, ULONG) { return TRUE; }
BOOLEAN FakeHid::GetFeature(HANDLE, PVOID, ULONG) { return FALSE; }
BOOLEAN FakeHid::SetOutputReport(HANDLE, PVOID, ULONG) { return TRUE; }
BOOLEAN FakeHid::GetInputReport(HANDLE, PVOID, ULONG) { return FALSE; }
BOOLEAN FakeHid::GetPreparsedData(HANDLE, PHIDP_PREPARSED_DATA* ppData)
{
    // A null out-pointer fails; otherwise every call gets the same static object, which
    // FreePreparsedData leaves alone.
    if (!ppData) return FALSE;
    *ppData = reinterpret_cast<PHIDP_PREPARSED_DATA>(&g_preparsed);
    return TRUE;
}
BOOLEAN FakeHid::FreePreparsedData(PHIDP_PREPARSED_DATA) { return TRUE; }
BOOLEAN FakeHid::GetAttributes(HANDLE, PHIDD_ATTRIBUTES) { return FALSE; }
NTSTATUS FakeHid::GetCaps(PHIDP_PREPARSED_DATA, PHIDP_CAPS) { return HIDP_STATUS_INVALID_PREPARSED_DATA; }

std::time_t FakeMachine::time(std::time_t* pTime)
{
    // The clock never advances by itself: each call returns m_now until a target changes it.
    if (pTime) *pTime = m_now;
    return m_now;
}

HMODULE FakeMachine::LoadLibraryW(LPCWSTR lpLibFileName)
{
    // Exact, case-sensitive match, so "hid.dll" gets ERROR_FILE_NOT_FOUND and null.
    if (lpLibFileName && std::wcscmp(lpLibFileName, L"Hid.dll") == 0) return kHidModule;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

FARPROC FakeMachine::GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule != kHidModule || !lpProcName) return nullptr;
    struct Named {
        const char* name;
        FARPROC entry;
    };
    const Named table[] = {
        {"HidD_GetHidGuid", Entry(&HidD_GetHidGuid)},
        {"HidD_SetFeature", Entry(&HidD_SetFeature)},
        {"HidD_GetFeature", Entry(&HidD_GetFeature)},
        {"HidD_SetOutputReport", Entry(&HidD_SetOutputReport)},
        {"HidD_GetInputReport", Entry(&HidD_GetInputReport)},
        {"HidD_GetPreparsedData", Entry(&HidD_GetPreparsedData)},
        {"HidD_FreePreparsedData", Entry(&HidD_FreePreparsedData)},
        {"HidD_GetAttributes", Entry(&HidD_GetAttributes)},
        {"HidP_GetCaps", Entry(&HidP_GetCaps)},
    };
    // Linear search by exact name; an unlisted name gives null, as does any handle other than
    // kHidModule.
    for (const Named& n : table)
        if (std::strcmp(n.name, lpProcName) == 0) return n.entry;
    return nullptr;
}

BOOL FakeMachine::FreeLibrary(HMODULE hLibModule) { return hLibModule == kHidModule; }

ScopedFakeHid::ScopedFakeHid(FakeHid& hid) : m_previous(g_hid)
{
    g_hid = &hid;
    // Whatever was loaded before belongs to another backend.
    g_HidApi.Unload();
    // Fetches the entries again through the backend installed now.
    g_HidApi.EnsureLoaded();
}

ScopedFakeHid::~ScopedFakeHid()
{
    // The previous FakeHid answers again once g_hid is restored, and the loader keeps nothing from
    // this scope.
    g_HidApi.Unload();
    g_hid = m_previous;
}

}  // namespace fuzz
