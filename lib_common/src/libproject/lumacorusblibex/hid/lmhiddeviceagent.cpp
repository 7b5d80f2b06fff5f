/*
 * Supplies the HID kind's agent, which creates that kind's enumerator, authorizer and device
 * objects, and the HID enumerator's two hooks. The enumerator takes its single interface class
 * from the HID library. For each interface it briefly opens the device to read the vendor and
 * product ids, takes the serial text from the device path, and returns a new record. The agent's
 * CreateDevice builds a C_LMHidDevice from such a record. Allocations use nothrow new, so a failed
 * allocation shows up as null.
 */
#include "hid/lmhiddeviceagent.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "fixedstring.h"
#include "hid/hidapiwrapper.h"
#include "hid/lmhiddevice.h"
#include "hid/lmhiddeviceauthorize.h"
#include "sys.h"

I_LMUsbDeviceAgent* CreateHidDeviceAgent() { return new (std::nothrow) C_LMHidDeviceAgent(); }

C_LMHidDeviceAgent::C_LMHidDeviceAgent() {}

C_LMHidDeviceAgent::~C_LMHidDeviceAgent() {}

C_LMUsbDeviceEnumerator* C_LMHidDeviceAgent::CreateEnumerator(tagLMUsbDeviceParam* psParam)
{
    return new (std::nothrow) C_LMHidDeviceEnumerator(psParam);
}

C_LMUsbDeviceAuthorize* C_LMHidDeviceAgent::CreateAuthorizer(tagLMUsbDeviceParam* /*psParam*/)
{
    return new (std::nothrow) C_LMHidDeviceAuthorize();
}

// The device copies the record, so pInfo stays the caller's. The new device starts with one
// reference, which the caller holds.
I_LMUsbDeviceInternal* C_LMHidDeviceAgent::CreateDevice(C_LMUsbDeviceInfo* pInfo)
{
    if (pInfo == nullptr) return nullptr;
    C_LMHidDevice* pDevice = new (std::nothrow) C_LMHidDevice(*pInfo);
    if (pDevice == nullptr) return nullptr;
    return static_cast<I_LMUsbDeviceInternal*>(pDevice);
}

LMUSB_RESULT C_LMHidDeviceAgent::AuthorizeDevice(int nIndex)
{
    // The HID authorizer takes no request record.
    auto prepare = [](I_LMUsbDevice*, tagLMUsbDeviceParam*& psParam) -> LMUSB_RESULT {
        psParam = nullptr;
        return LMUSB_OK;
    };
    return AuthorizeAt(nIndex, LMUSB_ERR_NO_DEVICE, prepare);
}

C_LMHidDeviceEnumerator::C_LMHidDeviceEnumerator(tagLMUsbDeviceParam* psParam) : C_LMUsbDeviceEnumerator(psParam) {}

C_LMHidDeviceEnumerator::~C_LMHidDeviceEnumerator() {}

BOOL C_LMHidDeviceEnumerator::GetClassGuid(int nClassIndex, GUID* pGuid)
{
    // LMHID_CLASS_HID is the only class index accepted; any other index gives FALSE.
    if (pGuid == nullptr || nClassIndex != LMHID_CLASS_HID) return FALSE;
    // The loader writes nothing when it cannot reach the library; a zero
    // class would list nothing useful.
    GUID guidHid;
    // Zeroing first lets an unloaded library, which writes nothing, show up as the all-zero check
    // below.
    std::memset(&guidHid, 0, sizeof(guidHid));
    HidApi_GetHidGuid(&guidHid);
    static const GUID guidNone = {};
    if (std::memcmp(&guidHid, &guidNone, sizeof(GUID)) == 0) return FALSE;
    *pGuid = guidHid;
    return TRUE;
}

// The handle is opened only to read the attributes and is closed on every path out.
C_LMUsbDeviceInfo* C_LMHidDeviceEnumerator::CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                                             const wchar_t* /*pszHardwareId*/)
{
    if (pDetail == nullptr) return nullptr;
    const wchar_t* pszPath = pDetail->DevicePath;
    HANDLE hDev = sys::CreateFileW(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (hDev == INVALID_HANDLE_VALUE || hDev == nullptr) return nullptr;

    // The search is case-sensitive for lower-case "vid". The serial text begins after the first
    // '#' that follows it, copied into a buffer of LMHID_SERIAL_LENGTH + 1 characters. A path with
    // no such '#' gives no record.
    const wchar_t* pszVid = std::wcsstr(pszPath, L"vid");
    const wchar_t* pszHash = pszVid != nullptr ? std::wcschr(pszVid, L'#') : nullptr;
    if (pszHash == nullptr) {
        sys::CloseHandle(hDev);
        return nullptr;
    }
    wchar_t tszSerial[LMHID_SERIAL_LENGTH + 1];
    CopyFixedString(tszSerial, pszHash + 1, LMHID_SERIAL_LENGTH + 1);

    HIDD_ATTRIBUTES sHIDAttr;
    std::memset(&sHIDAttr, 0, sizeof(sHIDAttr));
    sHIDAttr.Size = sizeof(HIDD_ATTRIBUTES);
    // A failed attribute read still gives a record, with both ids set to 0xFFFF.
    if (!HidApi_GetAttributes(hDev, &sHIDAttr)) {
        sHIDAttr.VendorID = 0xFFFF;
        sHIDAttr.ProductID = 0xFFFF;
    }

    // When allocation fails, the result is null and the handle is still closed.
    C_LMUsbDeviceInfo* pInfo = new (std::nothrow) C_LMUsbDeviceInfo();
    if (pInfo != nullptr) {
        pInfo->SetVendorId(sHIDAttr.VendorID);
        pInfo->SetProductId(sHIDAttr.ProductID);
        pInfo->SetDevicePath(pszPath);
        pInfo->SetSerialNumber(tszSerial);
    }
    sys::CloseHandle(hDev);
    return pInfo;
}
