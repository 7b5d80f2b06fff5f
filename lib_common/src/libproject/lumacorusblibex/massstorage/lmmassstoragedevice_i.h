// The mass-storage kind's device interface: SCSI command blocks over
// pass-through requests.
#pragma once

#include "core/lmusbdevice.h"

// The mass-storage view of a USB device, obtained through QueryInterface with kInterfaceId's
// identifier. It sends SCSI command blocks with a data phase in or out, and has a variant whose
// pdwLength reports how many bytes arrived. It also reports the last system error and sense code.
class I_LMMassStorageDevice : public I_LMUsbDevice {
public:
    static constexpr int kInterfaceId = LMIID_MASS_STORAGE_DEVICE;

    virtual LMUSB_RESULT SendCommandIn(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer, uint32_t dwLength,
                                       uint32_t dwTimeout) = 0;
    virtual LMUSB_RESULT SendCommandOut(const BYTE* pCdb, uint16_t wCdbLength, const void* pBuffer, uint32_t dwLength,
                                        uint32_t dwTimeout) = 0;
    virtual LMUSB_RESULT SendCommandInEx(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer, uint32_t* pdwLength,
                                         uint32_t dwTimeout) = 0;
    virtual uint32_t GetLastSystemError() = 0;
    virtual uint32_t GetLastSenseCode() = 0;
};
