// Walks the present device interfaces of a kind's interface classes and
// turns each acceptable one into a new information record.
#pragma once

#include "core/lmusbdefs.h"
#include "core/lmusbdeviceinfo.h"

class C_LMUsbDeviceEnumerator {
public:
    explicit C_LMUsbDeviceEnumerator(tagLMUsbDeviceParam* psParam);
    virtual ~C_LMUsbDeviceEnumerator();
    virtual BOOL Begin();
    // A new record owned by the caller, or null when no interface is left.
    virtual C_LMUsbDeviceInfo* Next();
    virtual BOOL End();
    // pszHardwareId is the hardware-id list, or null when it could not be read.
    virtual C_LMUsbDeviceInfo* CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                                const wchar_t* pszHardwareId) = 0;
    virtual BOOL GetClassGuid(int nClassIndex, GUID* pGuid) = 0;

    BOOL BeginClass(int nClassIndex);

protected:
    tagLMUsbDeviceParam* m_psParam;
    GUID m_guidClass;
    HDEVINFO m_hDevInfo;
    int32_t m_nClassIndex;
    int32_t m_nMemberIndex;

private:
    // The record for one interface, or null when it is skipped.
    C_LMUsbDeviceInfo* ReadInterface(PSP_DEVICE_INTERFACE_DATA psInterfaceData);
};
