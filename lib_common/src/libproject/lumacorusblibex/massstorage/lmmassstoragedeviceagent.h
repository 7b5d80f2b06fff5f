// The mass-storage kind's agent and enumerator: disk and CD-ROM interfaces,
// named by the serial piece of their interface path.
#pragma once

#include "core/lmusbdeviceagent.h"
#include "core/lmusbdeviceenumerator.h"

// Class indexes of the enumerator, walked in this order.
#define LMMS_CLASS_DISK 0
#define LMMS_CLASS_CDROM 1
// Characters kept of the serial piece.
#define LMMS_SERIAL_LENGTH 16

class C_LMMassStorageDeviceAgent : public C_LMUsbDeviceAgent {
public:
    C_LMMassStorageDeviceAgent();

    LMUSB_RESULT AuthorizeDevice(int nIndex) override;
    virtual ~C_LMMassStorageDeviceAgent();
    C_LMUsbDeviceEnumerator* CreateEnumerator(tagLMUsbDeviceParam* psParam) override;
    C_LMUsbDeviceAuthorize* CreateAuthorizer(tagLMUsbDeviceParam* psParam) override;
    I_LMUsbDeviceInternal* CreateDevice(C_LMUsbDeviceInfo* pInfo) override;
};

class C_LMMassStorageDeviceEnumerator : public C_LMUsbDeviceEnumerator {
public:
    explicit C_LMMassStorageDeviceEnumerator(tagLMUsbDeviceParam* psParam);

    virtual ~C_LMMassStorageDeviceEnumerator();
    C_LMUsbDeviceInfo* CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                        const wchar_t* pszHardwareId) override;
    BOOL GetClassGuid(int nClassIndex, GUID* pGuid) override;
};
