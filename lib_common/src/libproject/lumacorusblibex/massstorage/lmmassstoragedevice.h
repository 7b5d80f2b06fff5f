// The mass-storage device object: SCSI command blocks carried to a disk or
// CD-ROM interface in pass-through requests.
#pragma once

#include <cstddef>

#include "core/lmusbdevicetemplate.h"
#include "massstorage/lmmassstoragedevice_i.h"

// Largest transfer that travels inside the buffered request; larger ones go
// direct from the caller's buffer.
#define LMMS_BUFFERED_DATA_SIZE 16384
#define LMMS_BUFFERED_SENSE_SIZE 32
#define LMMS_DIRECT_SENSE_SIZE 64
// Sense bytes asked of the driver.
#define LMMS_SENSE_REQUEST_LENGTH 24
#define LMMS_MAX_CDB_LENGTH 16

// The areas follow the header of the build, whatever its size; the offsets
// written into the header come from this layout.
struct tagLMPassThroughBuffered {
    SCSI_PASS_THROUGH spt;
    ULONG ulFiller;
    UCHAR abySense[LMMS_BUFFERED_SENSE_SIZE];
    UCHAR abyData[LMMS_BUFFERED_DATA_SIZE];
};

struct tagLMPassThroughDirect {
    SCSI_PASS_THROUGH_DIRECT sptd;
    ULONG ulFiller;
    UCHAR abySense[LMMS_DIRECT_SENSE_SIZE];
};

inline constexpr size_t kLMPassThroughSenseOffset = offsetof(tagLMPassThroughBuffered, abySense);
inline constexpr size_t kLMPassThroughDataOffset = offsetof(tagLMPassThroughBuffered, abyData);
inline constexpr size_t kLMPassThroughDirectSenseOffset = offsetof(tagLMPassThroughDirect, abySense);

// Where the headers are 44 bytes long, the records are exactly those the
// drivers of the 32-bit system were written against.
static_assert(sizeof(SCSI_PASS_THROUGH) != 44 ||
                  (offsetof(tagLMPassThroughBuffered, ulFiller) == 44 && kLMPassThroughSenseOffset == 48 &&
                   kLMPassThroughDataOffset == 80 && sizeof(tagLMPassThroughBuffered) == 16464),
              "buffered pass-through record layout");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) != 44 ||
                  (offsetof(tagLMPassThroughDirect, ulFiller) == 44 && kLMPassThroughDirectSenseOffset == 48 &&
                   sizeof(tagLMPassThroughDirect) == 112),
              "direct pass-through record layout");
// A 32-bit build has those 44-byte headers, so there the two checks above are made.
static_assert(sizeof(void*) != 4 || (sizeof(SCSI_PASS_THROUGH) == 44 && sizeof(SCSI_PASS_THROUGH_DIRECT) == 44),
              "32-bit pass-through headers");

class C_LMMassStorageDevice : public T_LMUsbDevice<I_LMMassStorageDevice> {
public:
    explicit C_LMMassStorageDevice(const C_LMUsbDeviceInfo& info);

    LMUSB_RESULT Open() override;
    LMUSB_RESULT Close() override;
    LMUSB_RESULT SendCommandIn(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer, uint32_t dwLength,
                               uint32_t dwTimeout) override;
    LMUSB_RESULT SendCommandOut(const BYTE* pCdb, uint16_t wCdbLength, const void* pBuffer, uint32_t dwLength,
                                uint32_t dwTimeout) override;
    LMUSB_RESULT SendCommandInEx(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer, uint32_t* pdwLength,
                                 uint32_t dwTimeout) override;
    uint32_t GetLastSystemError() override;
    uint32_t GetLastSenseCode() override;
    virtual ~C_LMMassStorageDevice();
    virtual LMUSB_RESULT OpenEx(int32_t i32Unused);

    BOOL IsOpen() override;

private:
    LMUSB_RESULT PassThroughBuffered(const BYTE* pCdb, uint16_t wCdbLength, UCHAR byDataIn, void* pBuffer,
                                     uint32_t* pdwLength, uint32_t dwTimeout);
    LMUSB_RESULT PassThroughDirect(const BYTE* pCdb, uint16_t wCdbLength, UCHAR byDataIn, void* pBuffer,
                                   uint32_t* pdwLength, uint32_t dwTimeout);
    LMUSB_RESULT CheckRequest(const BYTE* pCdb, UCHAR byCdbLength, const void* pBuffer, const uint32_t* pdwLength);
    BOOL CallDriver(DWORD dwIoControlCode, void* pRecord, DWORD dwInLength, DWORD dwOutLength);
    static uint32_t PackSense(const UCHAR* pbySense, UCHAR bySenseLength, size_t nAreaSize);

    HANDLE m_hDev;
    uint32_t m_dwLastError;
    uint32_t m_dwLastSense;
};
