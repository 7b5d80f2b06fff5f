// The standard-disk kind's device interface: raw 512-byte sectors of a whole
// physical drive, absolute or relative to a sector base.
#pragma once

#include "core/lmusbdevice.h"

class I_LMStdDiskRWDevice : public I_LMUsbDevice {
public:
    static constexpr int kInterfaceId = LMIID_STD_DISK_RW_DEVICE;

    virtual void SetSectorBase(uint32_t dwBase) = 0;
    virtual LMUSB_RESULT ReadSectors(uint32_t dwSector, void* pBuffer, uint32_t dwLength) = 0;
    virtual LMUSB_RESULT WriteSectors(uint32_t dwSector, const void* pBuffer, uint32_t dwLength) = 0;
    virtual LMUSB_RESULT ReadAbsoluteSectors(uint32_t dwSector, void* pBuffer, uint32_t dwLength) = 0;
    virtual LMUSB_RESULT WriteAbsoluteSectors(uint32_t dwSector, const void* pBuffer, uint32_t dwLength) = 0;
    virtual uint32_t GetLastSystemError() = 0;
};
