// The common core of every device object: reference counting, interfaces by
// number, open/close, the information record; and the internal interface
// that agents and authorizers use to probe a device.
#pragma once

#include "lmusbdefs.h"
#include "lmusbdeviceinfo.h"

class I_LMUsbDevice {
public:
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    // 0 on success, E_FAIL when the object has no such interface (the out
    // pointer is then left as it was). Adds no reference.
    virtual int32_t QueryInterface(int nIid, void** ppiInterface) = 0;
    virtual LMUSB_RESULT Open() = 0;
    virtual LMUSB_RESULT Close() = 0;
    virtual I_LMUsbDeviceInfo* GetDeviceInfo() = 0;
};

class I_LMUsbDeviceInternal {
public:
    virtual I_LMUsbDevice* GetUsbDevice() = 0;
    virtual LMUSB_RESULT OpenShared() = 0;
    virtual BOOL IsOpen() = 0;
};
