// The HID class library, reached only through entry points resolved at run
// time, so the program runs its other device kinds where it is missing.
#pragma once

#include <atomic>
#include <mutex>

#include "windefs.h"

class C_HidApiWrapper {
public:
    // Tries to load at once; a failure here shows nothing.
    C_HidApiWrapper();
    virtual ~C_HidApiWrapper();

    // Loads the library when it is not loaded yet; when it cannot be found,
    // shows the warning box (once per call) and leaves the table empty.
    void EnsureLoaded();
    BOOL IsLoaded() const;
    // Frees the library and empties the table; the next call loads again.
    void Unload();

    // Entry points, in table order; null when missing or not loaded. Read
    // them only after IsLoaded() answered TRUE.
    PFN_HidD_GetHidGuid m_pfnGetHidGuid;
    PFN_HidD_SetFeature m_pfnSetFeature;
    PFN_HidD_GetFeature m_pfnGetFeature;
    PFN_HidD_SetOutputReport m_pfnSetOutputReport;
    PFN_HidD_GetInputReport m_pfnGetInputReport;
    PFN_HidD_FreePreparsedData m_pfnFreePreparsedData;
    PFN_HidD_GetPreparsedData m_pfnGetPreparsedData;
    PFN_HidD_GetAttributes m_pfnGetAttributes;
    PFN_HidP_GetSpecificButtonCaps m_pfnGetSpecificButtonCaps;
    PFN_HidP_GetSpecificValueCaps m_pfnGetSpecificValueCaps;
    PFN_HidP_GetCaps m_pfnGetCaps;

private:
    C_HidApiWrapper(const C_HidApiWrapper&) = delete;
    C_HidApiWrapper& operator=(const C_HidApiWrapper&) = delete;

    static HMODULE LoadModule();
    void ResolveEntries(HMODULE hModule);
    void ClearEntries();

    // Published last, after the table is filled, so a reader that sees the
    // module also sees the entries.
    std::atomic<HMODULE> m_hModule;
    // Serialises late loads; held neither by forwarders nor while the box shows.
    std::mutex m_mtxLoad;
};

extern C_HidApiWrapper g_HidApi;

// Forwarders: the published functions' parameters and results; when the
// entry point is missing, nothing is written (GetHidGuid), FALSE (HidD_), or
// HIDP_STATUS_INVALID_PREPARSED_DATA (HidP_).
void HidApi_GetHidGuid(LPGUID pGuid);
BOOLEAN HidApi_SetFeature(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
BOOLEAN HidApi_GetFeature(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
BOOLEAN HidApi_SetOutputReport(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
BOOLEAN HidApi_GetInputReport(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
BOOLEAN HidApi_FreePreparsedData(PHIDP_PREPARSED_DATA pPreparsedData);
BOOLEAN HidApi_GetPreparsedData(HANDLE hDevice, PHIDP_PREPARSED_DATA* ppPreparsedData);
BOOLEAN HidApi_GetAttributes(HANDLE hDevice, PHIDD_ATTRIBUTES psAttributes);
NTSTATUS HidApi_GetSpecificButtonCaps(HIDP_REPORT_TYPE eReportType, USAGE wUsagePage, USHORT wLinkCollection,
                                      USAGE wUsage, PHIDP_BUTTON_CAPS psButtonCaps, PUSHORT pwButtonCapsLength,
                                      PHIDP_PREPARSED_DATA pPreparsedData);
NTSTATUS HidApi_GetSpecificValueCaps(HIDP_REPORT_TYPE eReportType, USAGE wUsagePage, USHORT wLinkCollection,
                                     USAGE wUsage, PHIDP_VALUE_CAPS psValueCaps, PUSHORT pwValueCapsLength,
                                     PHIDP_PREPARSED_DATA pPreparsedData);
NTSTATUS HidApi_GetCaps(PHIDP_PREPARSED_DATA pPreparsedData, PHIDP_CAPS psCaps);
