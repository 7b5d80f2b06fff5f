// The HID kind's device interface: single reports, notices and a reader.
#pragma once

#include "core/lmusbdevice.h"

// Adds HID report calls to the common device interface; kInterfaceId is the id under which
// QueryInterface hands this interface out.
class I_LMHidDeviceEx : public I_LMUsbDevice {
public:
    static constexpr int kInterfaceId = LMIID_HID_DEVICE;

    // In C_LMHidDevice, a non-zero mode sends notices and reports as feature reports, and zero
    // uses output and input reports.
    virtual void SetFeatureReportMode(int32_t nMode) = 0;
    virtual LMUSB_RESULT StartReading() = 0;
    virtual LMUSB_RESULT StopReading() = 0;
    virtual const BYTE* GetLatestInputReport() = 0;
    virtual int32_t GetLatestInputReportLength() = 0;
    virtual LMUSB_RESULT WriteReport(BYTE byId, const BYTE* pData, uint16_t wLength) = 0;
    virtual LMUSB_RESULT ReadReport(BYTE byId, BYTE* pBuffer, uint16_t wLength) = 0;
};
