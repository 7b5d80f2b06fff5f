/*
 * Completes the mass-storage wrapper: it creates the library agent on demand, fills the shared
 * mass-storage parameter that the base passes to the agent's Refresh, and sends command blocks or
 * reads back error and sense codes. Each per-device call resolves a table entry through
 * GetMassStorageDeviceAt, which asks the held device reference for its mass-storage interface. The
 * serial-number and current-device forms only map to an index and end in the same path. Nothing in
 * this file takes the wrapper lock.
 */
#include "massstoragedeviceagentex.h"

#include "core/lmusbdeviceagent.h"
#include "fixedstring.h"
#include "massstorage/lmmassstoragedevice_i.h"

namespace {
// Every vendor command block is 16 bytes and may take up to 10 seconds.
constexpr uint16_t kCdbLength = 16;
constexpr uint32_t kTimeoutSeconds = 10;
}  // namespace

// One record is shared by every instance, and each BuildParam overwrites it. RefreshDevices calls
// BuildParam and the agent's Refresh under the wrapper lock, which keeps another wrapper from
// rewriting it in between.
tagLMMassStorageParam C_MassStorageDeviceAgentEx::s_sMassStorageParam = {};

// The base constructor ignores the argument.
C_MassStorageDeviceAgentEx::C_MassStorageDeviceAgentEx(int32_t nUnused) : C_MassStorageDeviceAgentWinBase(nUnused) {}

C_MassStorageDeviceAgentEx::~C_MassStorageDeviceAgentEx() {}

BOOL C_MassStorageDeviceAgentEx::CreateAgent()
{
    // An existing agent is kept, so SetInternalMode and RefreshDevices can call this before every
    // use; after a failure m_piAgent stays null and the next call tries again.
    if (m_piAgent != nullptr) return TRUE;
    m_piAgent = CreateMassStorageDeviceAgent();
    return m_piAgent != nullptr ? TRUE : FALSE;
}

tagLMUsbDeviceParam* C_MassStorageDeviceAgentEx::BuildParam(tagLMUsbDeviceParam* psParam, int32_t nKeySet,
                                                            int32_t nParamValue)
{
    s_sMassStorageParam.i32ParamValue = nParamValue;
    s_sMassStorageParam.i32KeySet = nKeySet;
    s_sMassStorageParam.i32UseIds = 0;
    // The vendor and product texts are used only when both were set through SetDeviceIds;
    // otherwise i32UseIds is 0.
    if (m_tszVID[0] != L'\0' && m_tszPID[0] != L'\0') {
        s_sMassStorageParam.i32UseIds = 1;
        CopyFixedString(s_sMassStorageParam.tszVendorName, m_tszVID, 32);
        CopyFixedString(s_sMassStorageParam.tszProductName, m_tszPID, 32);
    }
    psParam->nKind = LMUSB_PARAM_KIND_MASS_STORAGE;
    psParam->pvKindParam = &s_sMassStorageParam;
    return psParam;
}

I_LMMassStorageDevice* C_MassStorageDeviceAgentEx::GetMassStorageDeviceAt(int32_t nIndex, int32_t* pnResult)
{
    // An index outside the agent's list or the table, or an entry never filled by OpenDeviceAt,
    // fails here. For example, m_nCurDevice of -1 after CloseDevice ends in
    // LMUSB_ERR_INVALID_DEVICE.
    if (!IsTableIndex(nIndex) || m_apiUsbDevice[nIndex] == nullptr) {
        *pnResult = LMUSB_ERR_INVALID_DEVICE;
        return nullptr;
    }
    void* pvView = nullptr;
    // A held device that does not give the mass-storage interface yields LMUSB_ERR_NO_DEVICE.
    if (m_apiUsbDevice[nIndex]->QueryInterface(LMIID_MASS_STORAGE_DEVICE, &pvView) != 0 || pvView == nullptr) {
        *pnResult = LMUSB_ERR_NO_DEVICE;
        return nullptr;
    }
    *pnResult = LMUSB_OK;
    return static_cast<I_LMMassStorageDevice*>(pvView);
}

int32_t C_MassStorageDeviceAgentEx::SendCommandAt(int32_t nIndex, const BYTE* pCdb, BOOL bOut, void* pBuffer,
                                                  uint32_t dwLength)
{
    int32_t nResult = LMUSB_OK;
    I_LMMassStorageDevice* piMSDevice = GetMassStorageDeviceAt(nIndex, &nResult);
    if (piMSDevice == nullptr) return nResult;
    // Every block goes out as 16 bytes with a 10-second timeout, so pCdb must point to at least 16
    // bytes; the device call's status is returned as it is.
    if (bOut) return piMSDevice->SendCommandOut(pCdb, kCdbLength, pBuffer, dwLength, kTimeoutSeconds);
    return piMSDevice->SendCommandIn(pCdb, kCdbLength, pBuffer, dwLength, kTimeoutSeconds);
}

int32_t C_MassStorageDeviceAgentEx::SendCommandBySerial(const wchar_t* pszSerial, const BYTE* pCdb, BOOL bOut,
                                                        void* pBuffer, uint32_t dwLength)
{
    // The serial must match exactly, through FindDeviceIndex; no match returns
    // LMUSB_ERR_INVALID_DEVICE before any table check.
    int32_t nIndex = FindDeviceIndex(pszSerial);
    if (nIndex < 0) return LMUSB_ERR_INVALID_DEVICE;
    return SendCommandAt(nIndex, pCdb, bOut, pBuffer, dwLength);
}

int32_t C_MassStorageDeviceAgentEx::SendCommand(const BYTE* pCdb, BOOL bOut, void* pBuffer, uint32_t dwLength)
{
    // Acts on the device last opened by OpenDeviceAt; with none, -1 fails in
    // GetMassStorageDeviceAt.
    return SendCommandAt(m_nCurDevice, pCdb, bOut, pBuffer, dwLength);
}

int32_t C_MassStorageDeviceAgentEx::GetLastErrorCodeAt(int32_t nIndex, uint32_t* pdwCode)
{
    // The member pointer picks the code asked for, so both code queries share one lookup and error
    // path.
    return GetDeviceCodeAt(nIndex, pdwCode, &I_LMMassStorageDevice::GetLastSystemError);
}

int32_t C_MassStorageDeviceAgentEx::GetLastSenseCodeAt(int32_t nIndex, uint32_t* pdwCode)
{
    return GetDeviceCodeAt(nIndex, pdwCode, &I_LMMassStorageDevice::GetLastSenseCode);
}

int32_t C_MassStorageDeviceAgentEx::GetDeviceCodeAt(int32_t nIndex, uint32_t* pdwCode,
                                                    uint32_t (I_LMMassStorageDevice::*pfnCode)())
{
    int32_t nResult = LMUSB_OK;
    I_LMMassStorageDevice* piMSDevice = GetMassStorageDeviceAt(nIndex, &nResult);
    if (piMSDevice == nullptr) return nResult;
    // With a null pdwCode the device is still checked, and LMUSB_OK is returned without reading a
    // code.
    if (pdwCode != nullptr) *pdwCode = (piMSDevice->*pfnCode)();
    return LMUSB_OK;
}

int32_t C_MassStorageDeviceAgentEx::GetLastErrorCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode)
{
    // These four only forward to the base, which maps a serial or the current device to an index
    // and calls back into the virtual ...At methods above.
    return C_MassStorageDeviceAgentWinBase::GetLastErrorCodeBySerial(pszSerial, pdwCode);
}

int32_t C_MassStorageDeviceAgentEx::GetLastErrorCode(uint32_t* pdwCode)
{
    return C_MassStorageDeviceAgentWinBase::GetLastErrorCode(pdwCode);
}

int32_t C_MassStorageDeviceAgentEx::GetLastSenseCodeBySerial(const wchar_t* pszSerial, uint32_t* pdwCode)
{
    return C_MassStorageDeviceAgentWinBase::GetLastSenseCodeBySerial(pszSerial, pdwCode);
}

int32_t C_MassStorageDeviceAgentEx::GetLastSenseCode(uint32_t* pdwCode)
{
    return C_MassStorageDeviceAgentWinBase::GetLastSenseCode(pdwCode);
}
