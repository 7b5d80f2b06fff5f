// The small machine under every fuzz target: a sys::Backend that answers
// only what a target feeds it, plus a HID class library whose entry points
// ask a FakeHid object. Nothing here touches the real system.
#pragma once

#include <ctime>

#include "sys.h"

namespace fuzz {

// What the HID class library answers. The defaults describe a device that
// takes every report and delivers none.
class FakeHid {
public:
    virtual ~FakeHid();
    virtual void GetHidGuid(LPGUID pGuid);
    virtual BOOLEAN SetFeature(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
    virtual BOOLEAN GetFeature(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
    virtual BOOLEAN SetOutputReport(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
    virtual BOOLEAN GetInputReport(HANDLE hDevice, PVOID pBuffer, ULONG ulLength);
    virtual BOOLEAN GetPreparsedData(HANDLE hDevice, PHIDP_PREPARSED_DATA* ppData);
    virtual BOOLEAN FreePreparsedData(PHIDP_PREPARSED_DATA pData);
    virtual BOOLEAN GetAttributes(HANDLE hDevice, PHIDD_ATTRIBUTES psAttributes);
    virtual NTSTATUS GetCaps(PHIDP_PREPARSED_DATA pData, PHIDP_CAPS psCaps);
};

// A backend with a quiet clock and the fake HID library; targets add the
// calls their parser needs.
class FakeMachine : public sys::Backend {
public:
    void Sleep(DWORD) override {}
    std::time_t time(std::time_t* pTime) override;
    BOOL CloseHandle(HANDLE) override { return TRUE; }
    int MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) override { return 1; }
    HMODULE LoadLibraryW(LPCWSTR lpLibFileName) override;
    FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) override;
    BOOL FreeLibrary(HMODULE hLibModule) override;

    std::time_t m_now = 1262304000;  // fixed, so a challenge depends on the input only
};

// Makes the library's HID loader use `hid` through the installed backend
// for a scope; the backend must be installed first and stay until the end.
class ScopedFakeHid {
public:
    explicit ScopedFakeHid(FakeHid& hid);
    ~ScopedFakeHid();
    ScopedFakeHid(const ScopedFakeHid&) = delete;
    ScopedFakeHid& operator=(const ScopedFakeHid&) = delete;

private:
    FakeHid* m_previous;
};

}  // namespace fuzz
