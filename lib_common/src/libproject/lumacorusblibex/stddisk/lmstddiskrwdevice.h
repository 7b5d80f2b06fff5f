// The standard-disk device object: raw 512-byte sectors of a whole physical
// drive, opened exclusively after a volume dismount.
#pragma once

#include "core/lmusbdevicetemplate.h"
#include "stddisk/lmstddiskrwdevice_i.h"

#define LMSD_SECTOR_SIZE 512
// Byte positions go to the system as a 32-bit distance without a high part,
// so only sectors below this one are reachable (positions below 2^31).
#define LMSD_REACHABLE_SECTORS 4194304u
#define LMSD_OPEN_ATTEMPTS 10
#define LMSD_OPEN_WAIT_MS 200

class C_LMStdDiskRWDevice : public T_LMUsbDevice<I_LMStdDiskRWDevice> {
public:
    explicit C_LMStdDiskRWDevice(const C_LMUsbDeviceInfo& info);

    // 0; 1 the dismount request was refused; 3 the drive did not open.
    LMUSB_RESULT Open() override;
    LMUSB_RESULT Close() override;
    void SetSectorBase(uint32_t dwBase) override;
    // Relative transfers: the sector base is added; a length below one
    // sector moves one whole sector (a short write zero-fills the rest).
    LMUSB_RESULT ReadSectors(uint32_t dwSector, void* pBuffer, uint32_t dwLength) override;
    LMUSB_RESULT WriteSectors(uint32_t dwSector, const void* pBuffer, uint32_t dwLength) override;
    // Absolute transfers: whole sectors only, no base, no fill.
    LMUSB_RESULT ReadAbsoluteSectors(uint32_t dwSector, void* pBuffer, uint32_t dwLength) override;
    LMUSB_RESULT WriteAbsoluteSectors(uint32_t dwSector, const void* pBuffer, uint32_t dwLength) override;
    uint32_t GetLastSystemError() override;
    virtual ~C_LMStdDiskRWDevice();

    // Shared open for probing: no dismount, no wait, no retry.
    LMUSB_RESULT OpenShared() override;
    BOOL IsOpen() override;

private:
    LMUSB_RESULT DismountVolume();
    // Moves to the byte position of the sector; 1 when it is out of reach or
    // the system refused the move.
    LMUSB_RESULT SeekToSector(uint64_t qwSector);
    BOOL ReadBytes(void* pBuffer, uint32_t dwLength);
    BOOL WriteBytes(const void* pBuffer, uint32_t dwLength);

    HANDLE m_hDev;
    uint32_t m_dwLastError;
    uint32_t m_dwSectorBase;
    BYTE m_abyData[LMSD_SECTOR_SIZE];
};
