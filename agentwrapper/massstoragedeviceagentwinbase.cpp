/*
 * Keeps the wrapper's table of device references in step with the library agent's device list:
 * entry i of m_apiUsbDevice holds the opened device that the agent lists at index i, or null.
 * OpenDeviceAt fills an entry and makes it current, and CloseDeviceAt and ReleaseAllDevices
 * release entries. RefreshDevices rebuilds the agent's list and moves each held reference to the
 * index where its serial number now appears. Table changes run under the process-wide wrapper
 * lock, while lookups by serial run before the lock is taken. Derived classes supply CreateAgent
 * and BuildParam, which every refresh calls.
 */
#include "massstoragedeviceagentwinbase.h"

#include <cwchar>

#include "core/lmusbdeviceagent.h"
#include "core/lmusbdeviceinfo.h"
#include "fixedstring.h"
#include "lmusbdeviceagentwrapperthreadlock.h"

// m_nCurDevice of -1 means no device is current.
C_MassStorageDeviceAgentWinBase::C_MassStorageDeviceAgentWinBase(int32_t /*nUnused*/)
    : m_piAgent(nullptr), m_nCurDevice(-1)
{
    // A null entry means the device is not opened, and every table user checks for it.
    for (I_LMUsbDevice*& piDevice : m_apiUsbDevice) piDevice = nullptr;
    m_tszVID[0] = L'\0';
    m_tszPID[0] = L'\0';
}

C_MassStorageDeviceAgentWinBase::~C_MassStorageDeviceAgentWinBase()
{
    // Device references are released first, then the agent's own reference.
    ReleaseAllDevices();
    if (m_piAgent != nullptr) {
        m_piAgent->Release();
        m_piAgent = nullptr;
    }
}

BOOL C_MassStorageDeviceAgentWinBase::SetDeviceIds(const wchar_t* pszVendor, const wchar_t* pszProduct)
{
    // The texts take effect only at the next refresh, when BuildParam copies them into the
    // parameter.
    CopyFixedString(m_tszVID, pszVendor, 32);
    CopyFixedString(m_tszPID, pszProduct, 32);
    return TRUE;
}

// The access code is a library setting; with none set, nothing unlocks.
BOOL C_MassStorageDeviceAgentWinBase::SetInternalMode(BOOL bInternal)
{
    if (!CreateAgent()) return FALSE;
    // Turning internal mode off sets an empty access code.
    const std::wstring strCode = bInternal ? LMUsbGetAccessCodeSetting() : std::wstring();
    return m_piAgent->SetAccessCode(strCode.c_str()) == LMUSB_OK ? TRUE : FALSE;
}

BOOL C_MassStorageDeviceAgentWinBase::Refresh() { return RefreshDevices(0, 0, 0); }

BOOL C_MassStorageDeviceAgentWinBase::RefreshDevices(int32_t nKeySet, int32_t nAuthMethod, int32_t nParamValue)
{
    if (!CreateAgent()) return FALSE;
    C_LMUsbDeviceAgentWrapperThreadLock ThreadLock;

    // Held references are moved out first, so the table is empty while the agent rebuilds its
    // list; the loop below puts each one back at its new index or releases it.
    I_LMUsbDevice* apiTempUsbDevice[kMaxDevices];
    for (int i = 0; i < kMaxDevices; ++i) {
        apiTempUsbDevice[i] = m_apiUsbDevice[i];
        m_apiUsbDevice[i] = nullptr;
    }

    // Zeroed so that the fields BuildParam does not set are 0; BuildParam points it at the derived
    // class's kind-specific data.
    tagLMUsbDeviceParam sParam = {};
    sParam.nMethod = nAuthMethod;
    BuildParam(&sParam, nKeySet, nParamValue);

    if (m_piAgent->Refresh(&sParam) != LMUSB_OK) {
        // The table no longer names these devices, so their references are dropped rather than leaked.
        for (I_LMUsbDevice* piDevice : apiTempUsbDevice)
            if (piDevice != nullptr) piDevice->Release();
        return FALSE;
    }

    // Example: a device held at entry 3 whose serial the new list shows at index 1 moves to entry
    // 1. A device whose serial is gone, or appears only at index 32 or beyond, is released.
    int nCount = m_piAgent->GetDeviceCount();
    for (I_LMUsbDevice* piDevice : apiTempUsbDevice) {
        if (piDevice == nullptr) continue;
        I_LMUsbDeviceInfo* piOwnInfo = piDevice->GetDeviceInfo();
        // A held device without info or a serial number never matches and is released.
        const wchar_t* pszSerial = piOwnInfo != nullptr ? piOwnInfo->GetSerialNumber() : nullptr;
        int nNewIndex = -1;
        for (int j = 0; pszSerial != nullptr && j < nCount; ++j) {
            I_LMUsbDeviceInfo* piInfo = m_piAgent->GetDeviceInfo(j);
            // This match ignores case, unlike FindDeviceIndex.
            if (piInfo != nullptr && CompareStringNoCase(piInfo->GetSerialNumber(), pszSerial) == 0) {
                nNewIndex = j;
                break;
            }
        }
        // An entry already re-seated keeps its device; a second claim on it is dropped.
        if (nNewIndex >= 0 && nNewIndex < kMaxDevices && m_apiUsbDevice[nNewIndex] == nullptr)
            m_apiUsbDevice[nNewIndex] = piDevice;
        else
            piDevice->Release();
    }
    return TRUE;
}

int32_t C_MassStorageDeviceAgentWinBase::GetDeviceCount()
{
    // Before CreateAgent succeeds the count is 0, which makes every index check below fail.
    if (m_piAgent == nullptr) return 0;
    return m_piAgent->GetDeviceCount();
}

const wchar_t* C_MassStorageDeviceAgentWinBase::GetDeviceSerial(int32_t nIndex)
{
    if (nIndex < 0 || nIndex >= GetDeviceCount()) return nullptr;
    I_LMUsbDeviceInfo* piInfo = m_piAgent->GetDeviceInfo(nIndex);
    if (piInfo == nullptr) return nullptr;
    return piInfo->GetSerialNumber();
}

C_LMUsbDeviceInfo* C_MassStorageDeviceAgentWinBase::GetDeviceInfoAt(int32_t nIndex)
{
    if (nIndex < 0 || nIndex >= GetDeviceCount()) return nullptr;
    // Null also when the agent's info object is not a C_LMUsbDeviceInfo.
    return dynamic_cast<C_LMUsbDeviceInfo*>(m_piAgent->GetDeviceInfo(nIndex));
}

int32_t C_MassStorageDeviceAgentWinBase::FindDeviceIndex(const wchar_t* pszSerial)
{
    if (pszSerial == nullptr) return -1;
    int32_t nCount = GetDeviceCount();
    // The first listed serial that matches exactly, including case, wins; a null serial finds
    // nothing.
    for (int32_t i = 0; i < nCount; ++i) {
        const wchar_t* pszListed = GetDeviceSerial(i);
        // An entry without a serial number is never the one asked for.
        if (pszListed != nullptr && pszListed[0] != L'\0' && std::wcscmp(pszListed, pszSerial) == 0) return i;
    }
    return -1;
}

bool C_MassStorageDeviceAgentWinBase::IsTableIndex(int32_t nIndex)
{
    // Both bounds matter: the agent may list more than 32 devices, and entries past kMaxDevices
    // have no slot in the table.
    return nIndex >= 0 && nIndex < GetDeviceCount() && nIndex < kMaxDevices;
}

BOOL C_MassStorageDeviceAgentWinBase::OpenDeviceAt(int32_t nIndex)
{
    C_LMUsbDeviceAgentWrapperThreadLock ThreadLock;
    if (!IsTableIndex(nIndex)) return FALSE;
    // An entry already held is reused without asking the agent again, so opening twice keeps one
    // reference.
    if (m_apiUsbDevice[nIndex] == nullptr) {
        if (m_piAgent->GetDevice(nIndex, TRUE, &m_apiUsbDevice[nIndex]) != LMUSB_OK ||
            m_apiUsbDevice[nIndex] == nullptr)
            return FALSE;
    }
    // Only a successful open changes the current device.
    m_nCurDevice = nIndex;
    return TRUE;
}

BOOL C_MassStorageDeviceAgentWinBase::OpenDeviceBySerial(const wchar_t* pszSerial)
{
    int32_t nIndex = FindDeviceIndex(pszSerial);
    if (nIndex < 0) return FALSE;
    return OpenDeviceAt(nIndex);
}

BOOL C_MassStorageDeviceAgentWinBase::CloseDeviceAt(int32_t nIndex)
{
    C_LMUsbDeviceAgentWrapperThreadLock ThreadLock;
    if (!IsTableIndex(nIndex)) return FALSE;
    if (I_LMUsbDevice* piDevice = m_apiUsbDevice[nIndex]) {
        // The device is closed before its reference is released, then the entry is emptied so
        // later calls treat it as not opened.
        piDevice->Close();
        piDevice->Release();
        m_apiUsbDevice[nIndex] = nullptr;
    }
    // Closing the current device leaves none current, so the forms without an index fail until
    // another open.
    if (nIndex == m_nCurDevice) m_nCurDevice = -1;
    return TRUE;
}

BOOL C_MassStorageDeviceAgentWinBase::CloseDeviceBySerial(const wchar_t* pszSerial)
{
    int32_t nIndex = FindDeviceIndex(pszSerial);
    if (nIndex < 0) return FALSE;
    return CloseDeviceAt(nIndex);
}

// With no device current, -1 fails IsTableIndex and this returns FALSE.
BOOL C_MassStorageDeviceAgentWinBase::CloseDevice() { return CloseDeviceAt(m_nCurDevice); }

void C_MassStorageDeviceAgentWinBase::ReleaseAllDevices()
{
    C_LMUsbDeviceAgentWrapperThreadLock ThreadLock;
    for (I_LMUsbDevice*& piDevice : m_apiUsbDevice) {
        // Unlike CloseDeviceAt, entries are released without Close.
        if (piDevice != nullptr) piDevice->Release();
        piDevice = nullptr;
    }
    m_nCurDevice = -1;
}

int32_t C_MassStorageDeviceAgentWinBase::GetLastErrorCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode)
{
    int32_t nIndex = FindDeviceIndex(pszSerial);
    if (nIndex < 0) return LMUSB_ERR_INVALID_DEVICE;
    return GetLastErrorCodeAt(nIndex, pdwCode);
}

int32_t C_MassStorageDeviceAgentWinBase::GetLastErrorCode(uint32_t* pdwCode)
{
    return GetLastErrorCodeAt(m_nCurDevice, pdwCode);
}

int32_t C_MassStorageDeviceAgentWinBase::GetLastSenseCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode)
{
    int32_t nIndex = FindDeviceIndex(pszSerial);
    if (nIndex < 0) return LMUSB_ERR_INVALID_DEVICE;
    return GetLastSenseCodeAt(nIndex, pdwCode);
}

int32_t C_MassStorageDeviceAgentWinBase::GetLastSenseCode(uint32_t* pdwCode)
{
    return GetLastSenseCodeAt(m_nCurDevice, pdwCode);
}

int32_t C_MassStorageDeviceAgentWinBase::AuthorizeDeviceBySerial(const wchar_t* pszSerial)
{
    int32_t nIndex = FindDeviceIndex(pszSerial);
    if (nIndex < 0) return LMUSB_ERR_INVALID_DEVICE;
    return AuthorizeDeviceAt(nIndex);
}

// Only devices opened through the wrapper can be re-authorized.
int32_t C_MassStorageDeviceAgentWinBase::AuthorizeDeviceAt(int32_t nIndex)
{
    C_LMUsbDeviceAgentWrapperThreadLock ThreadLock;
    if (!IsTableIndex(nIndex) || m_apiUsbDevice[nIndex] == nullptr) return LMUSB_ERR_INVALID_DEVICE;
    // The agent is asked by index, so this relies on the table entry still matching the agent's
    // list at that index.
    return m_piAgent->AuthorizeDevice(nIndex);
}
