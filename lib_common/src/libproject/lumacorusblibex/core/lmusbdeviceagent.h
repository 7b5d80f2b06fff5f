// The device agent: the list of attached, authorized devices of one kind,
// refreshed on demand and handed out by position, under one process-wide lock.
#pragma once

#include <string>

#include "clarray.h"
#include "core/lmusbdefs.h"
#include "core/lmusbdevice.h"
#include "core/lmusbdeviceauthorize.h"
#include "core/lmusbdeviceenumerator.h"

struct tagLMUsbDeviceContext {
    I_LMUsbDevice* piDevice;
    BOOL bPresent;
};

class I_LMUsbDeviceAgent {
public:
    virtual void Release() = 0;
    virtual LMUSB_RESULT SetAccessCode(const wchar_t* pszAccessCode) = 0;
    virtual LMUSB_RESULT Refresh(tagLMUsbDeviceParam* psParam) = 0;
    virtual int GetDeviceCount() = 0;
    virtual I_LMUsbDeviceInfo* GetDeviceInfo(int nIndex) = 0;
    virtual int FindDevice(const wchar_t* pszSerialNumber) = 0;
    virtual LMUSB_RESULT GetDevice(int nIndex, BOOL bOpen, I_LMUsbDevice** ppiDevice) = 0;
    virtual LMUSB_RESULT AuthorizeDevice(int nIndex) = 0;
    virtual BOOL RegisterNotification(HANDLE hRecipient) = 0;
    virtual BOOL UnregisterNotification() = 0;
};

// Scoped guard of the one agent critical section of the process.
class C_LMUsbDeviceAgentThreadLock {
public:
    class C_CriticalSectionLock {
    public:
        C_CriticalSectionLock();
        virtual ~C_CriticalSectionLock();
        void Enter();
        void Leave();

    private:
        CRITICAL_SECTION* m_pCriticalSection;
    };

    C_LMUsbDeviceAgentThreadLock();
    virtual ~C_LMUsbDeviceAgentThreadLock();

    static C_CriticalSectionLock s_Lock;
};

class C_LMUsbDeviceAgent : public I_LMUsbDeviceAgent {
public:
    C_LMUsbDeviceAgent();

    void Release() override;
    LMUSB_RESULT SetAccessCode(const wchar_t* pszAccessCode) override;
    LMUSB_RESULT Refresh(tagLMUsbDeviceParam* psParam) override;
    int GetDeviceCount() override;
    I_LMUsbDeviceInfo* GetDeviceInfo(int nIndex) override;
    int FindDevice(const wchar_t* pszSerialNumber) override;
    LMUSB_RESULT GetDevice(int nIndex, BOOL bOpen, I_LMUsbDevice** ppiDevice) override;
    BOOL RegisterNotification(HANDLE hRecipient) override;
    BOOL UnregisterNotification() override;

    virtual ~C_LMUsbDeviceAgent();
    virtual C_LMUsbDeviceEnumerator* CreateEnumerator(tagLMUsbDeviceParam* psParam) = 0;
    virtual C_LMUsbDeviceAuthorize* CreateAuthorizer(tagLMUsbDeviceParam* psParam) = 0;
    virtual I_LMUsbDeviceInternal* CreateDevice(C_LMUsbDeviceInfo* pInfo) = 0;

protected:
    // The frame every kind's AuthorizeDevice keeps to. `prepare(piDevice,
    // psParam)` runs under the lock, points psParam at the request record for
    // CreateAuthorizer and answers LMUSB_OK, or answers the result to end
    // with; `nNoAuthorizer` is the answer when no authorizer is made.
    template <class Prepare>
    LMUSB_RESULT AuthorizeAt(int nIndex, LMUSB_RESULT nNoAuthorizer, Prepare&& prepare)
    {
        if (nIndex < 0 || nIndex >= GetDeviceCount()) return LMUSB_ERR_INVALID_DEVICE;
        C_LMUsbDeviceAgentThreadLock ThreadLock;
        // A refresh on another thread may have shortened the list before the lock was ours.
        if (nIndex >= GetDeviceCount()) return LMUSB_ERR_INVALID_DEVICE;

        I_LMUsbDevice* piDevice = GetDeviceAt(nIndex);
        if (piDevice == nullptr) return LMUSB_ERR_NO_DEVICE;
        tagLMUsbDeviceParam* psParam = nullptr;
        LMUSB_RESULT nResult = prepare(piDevice, psParam);
        if (nResult != LMUSB_OK) return nResult;

        C_LMUsbDeviceAuthorize* pAuthorizer = CreateAuthorizer(psParam);
        if (pAuthorizer == nullptr) return nNoAuthorizer;
        BOOL bAuthorized = pAuthorizer->Authorize(piDevice, m_bProductMode);
        delete pAuthorizer;
        return bAuthorized ? LMUSB_OK : LMUSB_ERR_NOT_AUTHORIZED;
    }

    I_LMUsbDevice* GetDeviceAt(int nIndex);
    void AddOrMarkDevice(I_LMUsbDevice* piDevice);
    void ClearPresentMarks();
    void RemoveAbsentDevices();
    void RemoveAllDevices();

    C_CLArray<tagLMUsbDeviceContext*, tagLMUsbDeviceContext*, false> m_arrContexts;
    BOOL m_bProductMode;
    HDEVNOTIFY m_hDevNotify;
};

// The access code that switches an agent to internal mode is a library
// setting, never compiled in: key "AccessCode" of section "UsbLib" in the
// library's setting file. With an empty code no text unlocks internal mode.
//
// The setting file; null or empty selects the file beside the executable
// (its path with the extension replaced by ".ini"). Forgets a code read before.
void LMUsbSetSettingsFile(const wchar_t* pszPath);
// Overrides the file (tests, embedding programs); null returns to the file.
void LMUsbSetAccessCodeSetting(const wchar_t* pszAccessCode);
// Read from the file on first use; empty when absent.
std::wstring LMUsbGetAccessCodeSetting();

// Factories, one per kind; null when the memory cannot be had.
I_LMUsbDeviceAgent* CreateHidDeviceAgent();
I_LMUsbDeviceAgent* CreateMassStorageDeviceAgent();
I_LMUsbDeviceAgent* CreateStdDiskRWDeviceAgent();
