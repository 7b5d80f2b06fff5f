// The HID kind's agent and enumerator: HID class interfaces, named by the
// instance piece of their interface path.
#pragma once

#include "core/lmusbdeviceagent.h"
#include "core/lmusbdeviceenumerator.h"

// Class index of the HID interface class, the only one walked.
#define LMHID_CLASS_HID 0
// Characters kept of the instance piece.
#define LMHID_SERIAL_LENGTH 16

class C_LMHidDeviceAgent : public C_LMUsbDeviceAgent {
public:
    C_LMHidDeviceAgent();

    LMUSB_RESULT AuthorizeDevice(int nIndex) override;
    virtual ~C_LMHidDeviceAgent();
    C_LMUsbDeviceEnumerator* CreateEnumerator(tagLMUsbDeviceParam* psParam) override;
    C_LMUsbDeviceAuthorize* CreateAuthorizer(tagLMUsbDeviceParam* psParam) override;
    I_LMUsbDeviceInternal* CreateDevice(C_LMUsbDeviceInfo* pInfo) override;
};

class C_LMHidDeviceEnumerator : public C_LMUsbDeviceEnumerator {
public:
    explicit C_LMHidDeviceEnumerator(tagLMUsbDeviceParam* psParam);

    virtual ~C_LMHidDeviceEnumerator();
    // When the attributes cannot be read, the ids are recorded as 0xFFFF (no id).
    C_LMUsbDeviceInfo* CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                        const wchar_t* pszHardwareId) override;
    // False for class 0 as well when the HID class library cannot name the class.
    BOOL GetClassGuid(int nClassIndex, GUID* pGuid) override;
};
