/*
 * Plugs the mass-storage kind into the generic agent. Its factory methods hand out the enumerator,
 * authorizer and device, each allocated with nothrow new so that a failed allocation comes back as
 * null. The enumerator turns each disk or CD-ROM interface path into an information record and
 * copies the request's names, value, key set, kind and method into it. AuthorizeDevice later
 * rebuilds a request record from those same fields, so what the enumerator stores is what the
 * authorizer checks against.
 */
#include "massstorage/lmmassstoragedeviceagent.h"

#include <cwchar>
#include <new>

#include "fixedstring.h"
#include "massstorage/lmmassstoragedevice.h"
#include "massstorage/lmmassstoragedeviceauthorize.h"

I_LMUsbDeviceAgent* CreateMassStorageDeviceAgent() { return new (std::nothrow) C_LMMassStorageDeviceAgent(); }

C_LMMassStorageDeviceAgent::C_LMMassStorageDeviceAgent() {}

C_LMMassStorageDeviceAgent::~C_LMMassStorageDeviceAgent() {}

C_LMUsbDeviceEnumerator* C_LMMassStorageDeviceAgent::CreateEnumerator(tagLMUsbDeviceParam* psParam)
{
    return new (std::nothrow) C_LMMassStorageDeviceEnumerator(psParam);
}

C_LMUsbDeviceAuthorize* C_LMMassStorageDeviceAgent::CreateAuthorizer(tagLMUsbDeviceParam* psParam)
{
    return new (std::nothrow) C_LMMassStorageDeviceAuthorize(psParam);
}

I_LMUsbDeviceInternal* C_LMMassStorageDeviceAgent::CreateDevice(C_LMUsbDeviceInfo* pInfo)
{
    if (pInfo == nullptr) return nullptr;
    C_LMMassStorageDevice* pDevice = new (std::nothrow) C_LMMassStorageDevice(*pInfo);
    if (pDevice == nullptr) return nullptr;
    return static_cast<I_LMUsbDeviceInternal*>(pDevice);
}

LMUSB_RESULT C_LMMassStorageDeviceAgent::AuthorizeDevice(int nIndex)
{
    // The records the device was found under, rebuilt from its information record.
    tagLMMassStorageParam sMassStorageParam = {};
    tagLMUsbDeviceParam sParam = {};
    // prepare returns LMUSB_ERR_NO_DEVICE when the device has no information record or was not
    // enumerated under the mass-storage kind. So only records written by this kind's enumerator
    // are rebuilt.
    auto prepare = [&](I_LMUsbDevice* piDevice, tagLMUsbDeviceParam*& psParam) -> LMUSB_RESULT {
        I_LMUsbDeviceInfo* piDevInfo = piDevice->GetDeviceInfo();
        if (piDevInfo == nullptr) return LMUSB_ERR_NO_DEVICE;
        int32_t nAuthMethod = piDevInfo->GetAuthMethod();
        if (piDevInfo->GetParamKind() != LMUSB_PARAM_KIND_MASS_STORAGE) return LMUSB_ERR_NO_DEVICE;

        sMassStorageParam.i32ParamValue = piDevInfo->GetParamValue();
        sMassStorageParam.i32KeySet = piDevInfo->GetKeySet();
        sMassStorageParam.i32UseIds = 1;
        CopyFixedString(sMassStorageParam.tszVendorName, piDevInfo->GetVendorName(), 32);
        CopyFixedString(sMassStorageParam.tszProductName, piDevInfo->GetProductName(), 32);
        sParam.nKind = LMUSB_PARAM_KIND_MASS_STORAGE;
        sParam.nMethod = nAuthMethod;
        // sParam and sMassStorageParam live on this call's stack and the lambda captures them by
        // reference, so the pointer handed out through psParam is valid only until AuthorizeDevice
        // returns.
        sParam.pvKindParam = &sMassStorageParam;
        psParam = &sParam;
        return LMUSB_OK;
    };
    return AuthorizeAt(nIndex, LMUSB_ERR_INVALID_PARAM, prepare);
}

C_LMMassStorageDeviceEnumerator::C_LMMassStorageDeviceEnumerator(tagLMUsbDeviceParam* psParam)
    : C_LMUsbDeviceEnumerator(psParam)
{
}

C_LMMassStorageDeviceEnumerator::~C_LMMassStorageDeviceEnumerator() {}

BOOL C_LMMassStorageDeviceEnumerator::GetClassGuid(int nClassIndex, GUID* pGuid)
{
    if (pGuid == nullptr) return FALSE;
    // LMMS_CLASS_DISK gives the disk interface class and LMMS_CLASS_CDROM the CD-ROM one. Any
    // other index returns FALSE and leaves *pGuid untouched.
    switch (nClassIndex) {
    case LMMS_CLASS_DISK:
        *pGuid = sysguid::kDiskInterface;
        return TRUE;
    case LMMS_CLASS_CDROM:
        *pGuid = sysguid::kCdRomInterface;
        return TRUE;
    default:
        return FALSE;
    }
}

C_LMUsbDeviceInfo* C_LMMassStorageDeviceEnumerator::CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                                                     const wchar_t* pszHardwareId)
{
    if (pDetail == nullptr) return nullptr;
    const wchar_t* pszPath = pDetail->DevicePath;
    // The serial comes from the interface path: find the first "rev", then the first '#' after it,
    // and copy the text after that '#' into a buffer of LMMS_SERIAL_LENGTH plus one characters. A
    // path lacking either marker yields no record.
    const wchar_t* pszRev = std::wcsstr(pszPath, L"rev");
    if (pszRev == nullptr) return nullptr;
    const wchar_t* pszHash = std::wcschr(pszRev, L'#');
    if (pszHash == nullptr) return nullptr;

    wchar_t tszSerial[LMMS_SERIAL_LENGTH + 1];
    CopyFixedString(tszSerial, pszHash + 1, LMMS_SERIAL_LENGTH + 1);

    C_LMUsbDeviceInfo* pInfo = new (std::nothrow) C_LMUsbDeviceInfo();
    if (pInfo == nullptr) return nullptr;
    // The ids are not parsed from the path; both are set to 0xFFFF.
    pInfo->SetVendorId(0xFFFF);
    pInfo->SetProductId(0xFFFF);
    pInfo->SetSerialNumber(tszSerial);
    pInfo->SetDevicePath(pszPath);
    // Without a hardware-id list the record holds an empty id, which no identity check accepts.
    pInfo->SetHardwareId(pszHardwareId != nullptr ? pszHardwareId : L"");
    // Without a request record, only the path, serial and hardware id are filled. Names, value and
    // key set are copied only from a mass-storage request that has a kind record. Kind and method
    // are copied for any request, so AuthorizeDevice's kind check rejects devices found under
    // another kind.
    if (m_psParam != nullptr) {
        if (m_psParam->nKind == LMUSB_PARAM_KIND_MASS_STORAGE && m_psParam->pvKindParam != nullptr) {
            const tagLMMassStorageParam* psMassStorageParam =
                static_cast<const tagLMMassStorageParam*>(m_psParam->pvKindParam);
            pInfo->SetVendorName(psMassStorageParam->tszVendorName);
            pInfo->SetProductName(psMassStorageParam->tszProductName);
            pInfo->SetParamValue(psMassStorageParam->i32ParamValue);
            pInfo->SetKeySet(psMassStorageParam->i32KeySet);
        }
        pInfo->SetParamKind(m_psParam->nKind);
        pInfo->SetAuthMethod(m_psParam->nMethod);
    }
    return pInfo;
}
