/*
 * Keeps each agent's list of attached, authorized devices, plus the process-wide setting that
 * decides its mode. Refresh holds the one critical section throughout. It clears the present marks
 * and re-authorizes the devices already held. It then walks the enumerator: each device found is
 * created, opened, authorized and closed, and AddOrMarkDevice either keeps it or merges it by
 * serial number. RemoveAbsentDevices releases every entry left unmarked. Lookups and GetDevice
 * read the same context array under the same lock. SetAccessCode checks its text against a code
 * that is either read once from a settings file or set by override, behind its own mutex, and so
 * chooses product or internal mode for later authorizations.
 */
#include "core/lmusbdeviceagent.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

#include "fixedstring.h"
#include "hid/hidapiwrapper.h"
#include "progfile.h"
#include "sys.h"

// Source name that every LMUSB_ASSERT in this file reports on failure.
#define LMUSB_SOURCE "lmusbdeviceagent"

// ---------------------------------------------------------------------------
// The process-wide agent lock

C_LMUsbDeviceAgentThreadLock::C_CriticalSectionLock::C_CriticalSectionLock()
    : m_pCriticalSection(new CRITICAL_SECTION())
{
    // Initialized once, for the static s_Lock below; every guard in the process enters this same
    // section.
    sys::InitializeCriticalSection(m_pCriticalSection);
}

C_LMUsbDeviceAgentThreadLock::C_CriticalSectionLock::~C_CriticalSectionLock()
{
    // Deleted before its memory is freed, so no guard may still be alive when s_Lock is destroyed.
    sys::DeleteCriticalSection(m_pCriticalSection);
    delete m_pCriticalSection;
    m_pCriticalSection = nullptr;
}

void C_LMUsbDeviceAgentThreadLock::C_CriticalSectionLock::Enter()
{
    sys::EnterCriticalSection(m_pCriticalSection);
}

void C_LMUsbDeviceAgentThreadLock::C_CriticalSectionLock::Leave()
{
    sys::LeaveCriticalSection(m_pCriticalSection);
}

// The one lock shared by every agent, so work on two different agents is serialized as well.
C_LMUsbDeviceAgentThreadLock::C_CriticalSectionLock C_LMUsbDeviceAgentThreadLock::s_Lock;

C_LMUsbDeviceAgentThreadLock::C_LMUsbDeviceAgentThreadLock()
{
    // Held for the guard's lifetime; agent methods that call one another enter it again on the
    // same thread while already holding it.
    s_Lock.Enter();
}

C_LMUsbDeviceAgentThreadLock::~C_LMUsbDeviceAgentThreadLock()
{
    s_Lock.Leave();
}

// ---------------------------------------------------------------------------
// The access-code setting

namespace {

// Every field is guarded by mtxSetting. sFileCode caches the file's code once bFileRead is set,
// and bOverridden makes sOverride win over the file.
struct tagAccessCodeSetting {
    std::mutex mtxSetting;
    std::wstring sSettingsFile;  // empty: beside the executable
    std::wstring sFileCode;
    bool bFileRead = false;
    bool bOverridden = false;
    std::wstring sOverride;
};

// Function-local, so it is ready whenever the first caller arrives.
tagAccessCodeSetting& AccessCodeSetting()
{
    static tagAccessCodeSetting s_Setting;
    return s_Setting;
}

// Caller holds mtxSetting.
const std::wstring& CurrentAccessCode(tagAccessCodeSetting& sSetting)
{
    // An override, even an empty one, hides the file entirely.
    if (sSetting.bOverridden) return sSetting.sOverride;
    if (!sSetting.bFileRead) {
        // Marked as read before the read is tried, so a missing file or key is not retried on each
        // call; only LMUsbSetSettingsFile clears the mark.
        sSetting.bFileRead = true;
        sSetting.sFileCode.clear();
        std::wstring sFile = sSetting.sSettingsFile.empty() ? progfile::SettingsFileBeside(progfile::ExecutablePath())
                                                         : sSetting.sSettingsFile;
        // With no path, the code stays empty, and an empty code unlocks nothing.
        if (!sFile.empty()) {
            constexpr DWORD kCodeCapacity = 256;
            wchar_t tszCode[kCodeCapacity] = {};
            // With a capacity of 256, a cut value comes back as 255 characters, so a result of 255
            // is discarded and codes of up to 254 characters are kept.
            DWORD dwLength =
                sys::GetPrivateProfileStringW(L"UsbLib", L"AccessCode", L"", tszCode, kCodeCapacity, sFile.c_str());
            // A value that filled the buffer was cut; a cut code must not
            // unlock anything, so it counts as no code.
            if (dwLength < kCodeCapacity - 1) sSetting.sFileCode.assign(tszCode, dwLength);
        }
    }
    return sSetting.sFileCode;
}

}  // namespace

void LMUsbSetSettingsFile(const wchar_t* pszPath)
{
    tagAccessCodeSetting& sSetting = AccessCodeSetting();
    std::lock_guard<std::mutex> lock(sSetting.mtxSetting);
    // Null and empty both select the file beside the executable.
    sSetting.sSettingsFile = pszPath ? pszPath : L"";
    // Drops the cached code so the next lookup reads the new file.
    sSetting.bFileRead = false;
    sSetting.sFileCode.clear();
}

void LMUsbSetAccessCodeSetting(const wchar_t* pszAccessCode)
{
    tagAccessCodeSetting& sSetting = AccessCodeSetting();
    std::lock_guard<std::mutex> lock(sSetting.mtxSetting);
    // A non-null empty override still counts as set: the file is ignored and no code can match.
    sSetting.bOverridden = (pszAccessCode != nullptr);
    sSetting.sOverride = pszAccessCode ? pszAccessCode : L"";
}

// A copy: another thread may change the setting once the lock is released.
std::wstring LMUsbGetAccessCodeSetting()
{
    tagAccessCodeSetting& sSetting = AccessCodeSetting();
    std::lock_guard<std::mutex> lock(sSetting.mtxSetting);
    return CurrentAccessCode(sSetting);
}

namespace {

bool MatchesAccessCode(const wchar_t* pszAccessCode)
{
    // Null never matches, so SetAccessCode(nullptr) puts the agent in product mode.
    if (pszAccessCode == nullptr) return false;
    tagAccessCodeSetting& sSetting = AccessCodeSetting();
    std::lock_guard<std::mutex> lock(sSetting.mtxSetting);
    const std::wstring& sCode = CurrentAccessCode(sSetting);
    // An empty setting matches nothing; otherwise the texts must be equal character for character,
    // case included.
    return !sCode.empty() && sCode == pszAccessCode;
}

bool IsNullGuid(const GUID& guid)
{
    static const GUID s_guidNull = {};
    return std::memcmp(&guid, &s_guidNull, sizeof(GUID)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The agent

C_LMUsbDeviceAgent::C_LMUsbDeviceAgent() : m_bProductMode(TRUE), m_hDevNotify(nullptr) {}

C_LMUsbDeviceAgent::~C_LMUsbDeviceAgent()
{
    // Releases every held device before dropping the notification handle.
    RemoveAllDevices();
    UnregisterNotification();
}

void C_LMUsbDeviceAgent::Release()
{
    // There is no reference count: the first Release destroys the agent, and every device
    // reference it held is released with it.
    delete this;
}

LMUSB_RESULT C_LMUsbDeviceAgent::SetAccessCode(const wchar_t* pszAccessCode)
{
    // Only this method changes the mode. Refresh and AuthorizeAt pass m_bProductMode to each
    // authorizer, so the change applies from their next call.
    if (MatchesAccessCode(pszAccessCode)) {
        m_bProductMode = FALSE;
        return LMUSB_OK;
    }
    // A wrong code always returns the agent to product mode.
    m_bProductMode = TRUE;
    return LMUSB_ERR_ACCESS_CODE;
}

LMUSB_RESULT C_LMUsbDeviceAgent::Refresh(tagLMUsbDeviceParam* psParam)
{
    // The lock is held for the whole refresh, so a lookup on another thread sees the list either
    // before it or after it.
    C_LMUsbDeviceAgentThreadLock ThreadLock;

    std::unique_ptr<C_LMUsbDeviceEnumerator> pEnumerator(CreateEnumerator(psParam));
    if (!pEnumerator) return LMUSB_ERR_NO_ENUMERATOR;
    std::unique_ptr<C_LMUsbDeviceAuthorize> pAuthorizer(CreateAuthorizer(psParam));
    // If only the authorizer cannot be made, unique_ptr still frees the enumerator on this return.
    if (!pAuthorizer) return LMUSB_ERR_INVALID_PARAM;

    // When the first class cannot be opened, the whole list is dropped, as if nothing were
    // attached.
    if (!pEnumerator->Begin()) {
        RemoveAllDevices();
        return LMUSB_ERR_NO_DEVICE;
    }

    // Example: the list holds A and B, and the walk finds B and C. A stays only if its held object
    // still passes the authorizer; B's new object is released and the old entry marked; C is
    // appended; anything still unmarked is removed at the end.
    ClearPresentMarks();
    for (int nIndex = m_arrContexts.GetCount() - 1; nIndex >= 0; --nIndex) {
        tagLMUsbDeviceContext* psDeviceContext = m_arrContexts.GetAt(nIndex);
        LMUSB_ASSERT(NULL != psDeviceContext, LMUSB_SOURCE);
        if (psDeviceContext->piDevice && pAuthorizer->Authorize(psDeviceContext->piDevice, m_bProductMode))
            psDeviceContext->bPresent = TRUE;
    }

    for (;;) {
        std::unique_ptr<C_LMUsbDeviceInfo> pInfo(pEnumerator->Next());
        if (!pInfo) break;
        // The info object is deleted at the end of each pass, so a device must not keep the pInfo
        // pointer itself.
        I_LMUsbDeviceInternal* piInternal = CreateDevice(pInfo.get());
        if (piInternal == nullptr) continue;
        I_LMUsbDevice* piDevice = piInternal->GetUsbDevice();
        // A device that cannot be opened shared is dropped by releasing its creation reference.
        if (piInternal->OpenShared() != LMUSB_OK) {
            piDevice->Release();
            continue;
        }
        BOOL bAuthorized = pAuthorizer->Authorize(piDevice, m_bProductMode);
        // Closed before it is kept, so a refresh leaves no listed device open; GetDevice opens one
        // on request.
        piDevice->Close();
        if (bAuthorized)
            AddOrMarkDevice(piDevice);
        else
            piDevice->Release();
    }

    // Devices found before a failing End are still kept; only the return code changes.
    BOOL bEnd = pEnumerator->End();
    pEnumerator.reset();
    pAuthorizer.reset();
    RemoveAbsentDevices();
    return bEnd ? LMUSB_OK : LMUSB_ERR_NO_DEVICE;
}

int C_LMUsbDeviceAgent::GetDeviceCount()
{
    C_LMUsbDeviceAgentThreadLock ThreadLock;
    return m_arrContexts.GetCount();
}

I_LMUsbDevice* C_LMUsbDeviceAgent::GetDeviceAt(int nIndex)
{
    C_LMUsbDeviceAgentThreadLock ThreadLock;
    // No range check here; GetDeviceInfo and GetDevice check the index first.
    tagLMUsbDeviceContext* psDeviceContext = m_arrContexts.GetAt(nIndex);
    LMUSB_ASSERT(NULL != psDeviceContext, LMUSB_SOURCE);
    return psDeviceContext ? psDeviceContext->piDevice : nullptr;
}

I_LMUsbDeviceInfo* C_LMUsbDeviceAgent::GetDeviceInfo(int nIndex)
{
    C_LMUsbDeviceAgentThreadLock ThreadLock;
    // GetDeviceCount and GetDeviceAt enter the agent lock again inside this one.
    if (nIndex < 0 || nIndex >= GetDeviceCount()) return nullptr;
    I_LMUsbDevice* piDevice = GetDeviceAt(nIndex);
    LMUSB_ASSERT(NULL != piDevice, LMUSB_SOURCE);
    return piDevice ? piDevice->GetDeviceInfo() : nullptr;
}

int C_LMUsbDeviceAgent::FindDevice(const wchar_t* pszSerialNumber)
{
    C_LMUsbDeviceAgentThreadLock ThreadLock;
    // Returns the first index whose serial number CompareStringNoCase reports equal, or -1 for a
    // null serial or no match.
    if (pszSerialNumber == nullptr) return -1;
    for (int nIndex = 0; nIndex < GetDeviceCount(); ++nIndex) {
        I_LMUsbDeviceInfo* piDevInfo = GetDeviceInfo(nIndex);
        LMUSB_ASSERT(NULL != piDevInfo, LMUSB_SOURCE);
        if (piDevInfo && CompareStringNoCase(piDevInfo->GetSerialNumber(), pszSerialNumber) == 0) return nIndex;
    }
    return -1;
}

LMUSB_RESULT C_LMUsbDeviceAgent::GetDevice(int nIndex, BOOL bOpen, I_LMUsbDevice** ppiDevice)
{
    C_LMUsbDeviceAgentThreadLock ThreadLock;
    if (nIndex < 0 || nIndex >= GetDeviceCount() || ppiDevice == nullptr) return LMUSB_ERR_INVALID_PARAM;
    I_LMUsbDevice* piDevice = GetDeviceAt(nIndex);
    LMUSB_ASSERT(NULL != piDevice, LMUSB_SOURCE);
    if (piDevice == nullptr) return LMUSB_ERR_NO_DEVICE;
    // If Open fails, no reference is added and *ppiDevice is left untouched.
    if (bOpen) {
        LMUSB_RESULT nResult = piDevice->Open();
        if (nResult != LMUSB_OK) return nResult;
    }
    // The caller gets its own reference and must release it, while the list keeps the one it
    // holds.
    piDevice->AddRef();
    *ppiDevice = piDevice;
    return LMUSB_OK;
}

BOOL C_LMUsbDeviceAgent::RegisterNotification(HANDLE hRecipient)
{
    // Drops any earlier registration first, so the agent holds at most one handle.
    UnregisterNotification();

    GUID guidHID = {};
    HidApi_GetHidGuid(&guidHID);
    // Without the HID class library there is no class to watch: no HID
    // device could be used anyway, so the registration is left undone.
    if (IsNullGuid(guidHID)) return TRUE;

    DEV_BROADCAST_DEVICEINTERFACE_W sNotificationFilter;
    std::memset(&sNotificationFilter, 0, sizeof(sNotificationFilter));
    sNotificationFilter.dbcc_size = sizeof(sNotificationFilter);
    sNotificationFilter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    sNotificationFilter.dbcc_classguid = guidHID;
    // Asks for arrival and removal messages for HID-class interfaces, sent to the recipient
    // window.
    m_hDevNotify = sys::RegisterDeviceNotificationW(hRecipient, &sNotificationFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return TRUE;
}

BOOL C_LMUsbDeviceAgent::UnregisterNotification()
{
    // The handle is kept when unregistering fails, so a later call tries again.
    if (m_hDevNotify != nullptr && sys::UnregisterDeviceNotification(m_hDevNotify)) m_hDevNotify = nullptr;
    return TRUE;
}

void C_LMUsbDeviceAgent::AddOrMarkDevice(I_LMUsbDevice* piDevice)
{
    // The serial number is the merge key: two devices sharing one end up as a single entry.
    const wchar_t* pszSerialNumber = piDevice->GetDeviceInfo()->GetSerialNumber();
    for (int nIndex = m_arrContexts.GetCount() - 1; nIndex >= 0; --nIndex) {
        tagLMUsbDeviceContext* psDeviceContext = m_arrContexts.GetAt(nIndex);
        LMUSB_ASSERT(NULL != psDeviceContext, LMUSB_SOURCE);
        if (psDeviceContext == nullptr || psDeviceContext->piDevice == nullptr) continue;
        if (CompareStringNoCase(psDeviceContext->piDevice->GetDeviceInfo()->GetSerialNumber(), pszSerialNumber) ==
            0) {
            psDeviceContext->bPresent = TRUE;
            // The entry keeps the object its users may already hold.
            piDevice->Release();
            return;
        }
    }

    // The context takes over the creation reference; a failed allocation
    // must not leak the device.
    tagLMUsbDeviceContext* psDeviceContext = nullptr;
    try {
        // If new throws, psDeviceContext is still null and only the device is released; if Add
        // throws, the context is freed as well.
        psDeviceContext = new tagLMUsbDeviceContext{piDevice, TRUE};
        m_arrContexts.Add(psDeviceContext);
    } catch (...) {
        delete psDeviceContext;
        piDevice->Release();
        throw;
    }
}

void C_LMUsbDeviceAgent::ClearPresentMarks()
{
    for (int nIndex = m_arrContexts.GetCount() - 1; nIndex >= 0; --nIndex) {
        tagLMUsbDeviceContext* psDeviceContext = m_arrContexts.GetAt(nIndex);
        LMUSB_ASSERT(NULL != psDeviceContext, LMUSB_SOURCE);
        if (psDeviceContext) psDeviceContext->bPresent = FALSE;
    }
}

void C_LMUsbDeviceAgent::RemoveAbsentDevices()
{
    // Walks backwards so RemoveAt does not shift entries not yet visited.
    for (int nIndex = m_arrContexts.GetCount() - 1; nIndex >= 0; --nIndex) {
        tagLMUsbDeviceContext* psDeviceContext = m_arrContexts.GetAt(nIndex);
        LMUSB_ASSERT(NULL != psDeviceContext, LMUSB_SOURCE);
        // A null entry is removed along with the unmarked ones.
        if (psDeviceContext && psDeviceContext->bPresent) continue;
        m_arrContexts.RemoveAt(nIndex, 1);
        if (psDeviceContext) {
            if (psDeviceContext->piDevice) psDeviceContext->piDevice->Release();
            psDeviceContext->piDevice = nullptr;
            delete psDeviceContext;
        }
    }
}

void C_LMUsbDeviceAgent::RemoveAllDevices()
{
    // Walks forward, since nothing is removed until RemoveAll empties the array at the end.
    for (int nIndex = 0; nIndex < m_arrContexts.GetCount(); ++nIndex) {
        tagLMUsbDeviceContext* psDeviceContext = m_arrContexts.GetAt(nIndex);
        LMUSB_ASSERT(NULL != psDeviceContext, LMUSB_SOURCE);
        if (psDeviceContext == nullptr) continue;
        if (psDeviceContext->piDevice) psDeviceContext->piDevice->Release();
        psDeviceContext->piDevice = nullptr;
        delete psDeviceContext;
    }
    m_arrContexts.RemoveAll();
}
