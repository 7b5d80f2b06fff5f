/*
 * Sends SCSI command blocks to a mass-storage device through the pass-through ioctls, on a handle
 * opened from the device path. Transfers of up to LMMS_BUFFERED_DATA_SIZE bytes go through
 * PassThroughBuffered, which copies the data into and out of a record holding header, sense area
 * and data area. Larger transfers go through PassThroughDirect, which hands the driver the
 * caller's buffer. Both paths validate the request with CheckRequest and call the driver through
 * CallDriver, which retries. A non-zero SCSI status leaves packed sense in m_dwLastSense, and
 * system errors land in m_dwLastError. Open must succeed before any command is sent.
 */
#include "massstorage/lmmassstoragedevice.h"

#include <algorithm>
#include <cstring>

#include "sys.h"

namespace {
// A pass-through request is tried this often before it counts as failed.
constexpr int kAttempts = 3;

// The fields the buffered and the direct request share; `Request` is
// SCSI_PASS_THROUGH or SCSI_PASS_THROUGH_DIRECT, already zeroed.
template <typename Request>
void FillRequest(Request& request, const BYTE* pCdb, UCHAR byCdbLength, UCHAR byDataIn, uint32_t dwLength,
                 uint32_t dwTimeout)
{
    request.Length = sizeof(Request);
    request.CdbLength = byCdbLength;
    // 24 bytes fit both the 32-byte buffered and the 64-byte direct sense areas.
    request.SenseInfoLength = LMMS_SENSE_REQUEST_LENGTH;
    request.DataIn = byDataIn;
    request.DataTransferLength = dwLength;
    request.TimeOutValue = dwTimeout;
    // CheckRequest has already capped byCdbLength at LMMS_MAX_CDB_LENGTH, so the copy stays within
    // Cdb.
    if (byCdbLength > 0) std::memcpy(request.Cdb, pCdb, byCdbLength);
}
}  // namespace

C_LMMassStorageDevice::C_LMMassStorageDevice(const C_LMUsbDeviceInfo& info)
    : T_LMUsbDevice<I_LMMassStorageDevice>(info), m_hDev(INVALID_HANDLE_VALUE), m_dwLastError(0), m_dwLastSense(0)
{
}

C_LMMassStorageDevice::~C_LMMassStorageDevice() { Close(); }

LMUSB_RESULT C_LMMassStorageDevice::Open()
{
    // Closing first means a second Open replaces the handle instead of leaking it.
    Close();
    HANDLE hDev = sys::CreateFileW(m_DeviceInfo.GetDevicePath(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // m_hDev is still INVALID_HANDLE_VALUE here, so IsOpen reports closed after a failed Open.
    if (hDev == INVALID_HANDLE_VALUE || hDev == nullptr) {
        Close();
        return LMUSB_DEV_ERR_OPEN_FAILED;
    }
    m_hDev = hDev;
    return LMUSB_OK;
}

LMUSB_RESULT C_LMMassStorageDevice::OpenEx(int32_t /*i32Unused*/) { return Open(); }

LMUSB_RESULT C_LMMassStorageDevice::Close()
{
    // Resetting the handle makes repeated Close calls harmless, which Open and the destructor rely
    // on.
    if (m_hDev != INVALID_HANDLE_VALUE) {
        sys::CloseHandle(m_hDev);
        m_hDev = INVALID_HANDLE_VALUE;
    }
    return LMUSB_OK;
}

BOOL C_LMMassStorageDevice::IsOpen() { return m_hDev != INVALID_HANDLE_VALUE ? TRUE : FALSE; }

LMUSB_RESULT C_LMMassStorageDevice::SendCommandIn(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer,
                                                  uint32_t dwLength, uint32_t dwTimeout)
{
    // A local copy receives the count the Ex call writes back, and this method does not return
    // that count.
    uint32_t dwReceived = dwLength;
    return static_cast<I_LMMassStorageDevice*>(this)->SendCommandInEx(pCdb, wCdbLength, pBuffer, &dwReceived,
                                                                      dwTimeout);
}

LMUSB_RESULT C_LMMassStorageDevice::SendCommandInEx(const BYTE* pCdb, uint16_t wCdbLength, void* pBuffer,
                                                    uint32_t* pdwLength, uint32_t dwTimeout)
{
    // A null length pointer falls to the buffered path, where CheckRequest refuses it. Example:
    // 16384 bytes stay buffered, while 16385 go direct.
    if (pdwLength != nullptr && *pdwLength > LMMS_BUFFERED_DATA_SIZE)
        return PassThroughDirect(pCdb, wCdbLength, SCSI_IOCTL_DATA_IN, pBuffer, pdwLength, dwTimeout);
    return PassThroughBuffered(pCdb, wCdbLength, SCSI_IOCTL_DATA_IN, pBuffer, pdwLength, dwTimeout);
}

LMUSB_RESULT C_LMMassStorageDevice::SendCommandOut(const BYTE* pCdb, uint16_t wCdbLength, const void* pBuffer,
                                                   uint32_t dwLength, uint32_t dwTimeout)
{
    // The driver only reads an outgoing buffer.
    void* pData = const_cast<void*>(pBuffer);
    uint32_t dwSent = dwLength;
    if (dwLength > LMMS_BUFFERED_DATA_SIZE)
        return PassThroughDirect(pCdb, wCdbLength, SCSI_IOCTL_DATA_OUT, pData, &dwSent, dwTimeout);
    return PassThroughBuffered(pCdb, wCdbLength, SCSI_IOCTL_DATA_OUT, pData, &dwSent, dwTimeout);
}

uint32_t C_LMMassStorageDevice::GetLastSystemError() { return m_dwLastError; }

uint32_t C_LMMassStorageDevice::GetLastSenseCode() { return m_dwLastSense; }

// A request to a closed device, one the Cdb field cannot hold, or one that
// names data without a buffer is refused before anything reaches the driver.
LMUSB_RESULT C_LMMassStorageDevice::CheckRequest(const BYTE* pCdb, UCHAR byCdbLength, const void* pBuffer,
                                                 const uint32_t* pdwLength)
{
    // Not-open is reported without touching m_dwLastError.
    if (m_hDev == INVALID_HANDLE_VALUE) return LMUSB_DEV_ERR_NOT_OPEN;
    // pdwLength is tested first, so the final *pdwLength is read only when the pointer is
    // non-null.
    bool bBad = pdwLength == nullptr || byCdbLength > LMMS_MAX_CDB_LENGTH ||
                (pCdb == nullptr && byCdbLength > 0) || (pBuffer == nullptr && *pdwLength > 0);
    if (!bBad) return LMUSB_OK;
    m_dwLastError = ERROR_INVALID_PARAMETER;
    return LMUSB_DEV_ERR_REQUEST_FAILED;
}

BOOL C_LMMassStorageDevice::CallDriver(DWORD dwIoControlCode, void* pRecord, DWORD dwInLength, DWORD dwOutLength)
{
    // All three attempts reuse the same record.
    for (int nAttempt = 0; nAttempt < kAttempts; ++nAttempt) {
        DWORD dwReturned = 0;
        if (sys::DeviceIoControl(m_hDev, dwIoControlCode, pRecord, dwInLength, pRecord, dwOutLength, &dwReturned,
                                 nullptr))
            return TRUE;
    }
    // The error is read right after the last failed call.
    m_dwLastError = sys::GetLastError();
    return FALSE;
}

// Fixed-format sense data; only the bytes the driver reports as written and
// the area holds are read, the others count as 0.
uint32_t C_LMMassStorageDevice::PackSense(const UCHAR* pbySense, UCHAR bySenseLength, size_t nAreaSize)
{
    // Example: with 24 bytes reported, the key is the low nibble of byte 2, ASC is byte 12 and
    // ASCQ is byte 13, so key 5, ASC 0x24 and ASCQ 0 pack to 0x052400. With only 10 bytes
    // reported, ASC and ASCQ read as 0.
    size_t nValid = std::min<size_t>(bySenseLength, nAreaSize);
    uint32_t dwKey = nValid > 2 ? (pbySense[2] & 0x0Fu) : 0;
    uint32_t dwAsc = nValid > 12 ? pbySense[12] : 0;
    uint32_t dwAscq = nValid > 13 ? pbySense[13] : 0;
    return (dwKey << 16) | (dwAsc << 8) | dwAscq;
}

LMUSB_RESULT C_LMMassStorageDevice::PassThroughBuffered(const BYTE* pCdb, uint16_t wCdbLength, UCHAR byDataIn,
                                                        void* pBuffer, uint32_t* pdwLength, uint32_t dwTimeout)
{
    UCHAR byCdbLength = static_cast<UCHAR>(wCdbLength & 0xFF);
    LMUSB_RESULT nResult = CheckRequest(pCdb, byCdbLength, pBuffer, pdwLength);
    if (nResult != LMUSB_OK) return nResult;
    uint32_t dwLength = *pdwLength;
    // The data area is fixed at LMMS_BUFFERED_DATA_SIZE, so only this path needs the limit.
    if (dwLength > LMMS_BUFFERED_DATA_SIZE) {
        m_dwLastError = ERROR_INVALID_PARAMETER;
        return LMUSB_DEV_ERR_REQUEST_FAILED;
    }

    // Only what the driver is handed is cleared, not the whole 16 KiB: the
    // header and sense area, and the data area as far as it goes.
    tagLMPassThroughBuffered sptwb;
    std::memset(&sptwb, 0, kLMPassThroughDataOffset);
    // Zeroing up to dwLength means a short read leaves zeros, not stack bytes. Outgoing data is
    // copied over the area instead.
    if (byDataIn != SCSI_IOCTL_DATA_OUT) std::memset(sptwb.abyData, 0, dwLength);
    FillRequest(sptwb.spt, pCdb, byCdbLength, byDataIn, dwLength, dwTimeout);
    sptwb.spt.DataBufferOffset = kLMPassThroughDataOffset;
    sptwb.spt.SenseInfoOffset = kLMPassThroughSenseOffset;
    if (byDataIn == SCSI_IOCTL_DATA_OUT && dwLength > 0) std::memcpy(sptwb.abyData, pBuffer, dwLength);

    // Example: with 44-byte headers the data offset is 80, so a 512-byte read gives dwTotal 592.
    // Only an outgoing request sends the data to the driver. Every request lets the driver write
    // back the sense and data areas.
    DWORD dwTotal = static_cast<DWORD>(kLMPassThroughDataOffset + dwLength);
    DWORD dwIn = byDataIn == SCSI_IOCTL_DATA_OUT ? dwTotal : static_cast<DWORD>(sizeof(SCSI_PASS_THROUGH));
    if (!CallDriver(IOCTL_SCSI_PASS_THROUGH, &sptwb, dwIn, dwTotal)) return LMUSB_DEV_ERR_REQUEST_FAILED;

    // Sense is stored only on failure, so m_dwLastSense keeps its old value after a success.
    if (sptwb.spt.ScsiStatus != 0) {
        m_dwLastSense = PackSense(sptwb.abySense, sptwb.spt.SenseInfoLength, sizeof(sptwb.abySense));
        return LMUSB_DEV_ERR_CHECK_CONDITION;
    }
    // For writes and no-data commands *pdwLength is left as passed.
    if (byDataIn == SCSI_IOCTL_DATA_IN) {
        // A driver reporting more than was asked must not make us copy past the caller's buffer.
        uint32_t dwReceived = std::min<uint32_t>(sptwb.spt.DataTransferLength, dwLength);
        *pdwLength = dwReceived;
        if (dwReceived > 0) std::memcpy(pBuffer, sptwb.abyData, dwReceived);
    }
    return LMUSB_OK;
}

LMUSB_RESULT C_LMMassStorageDevice::PassThroughDirect(const BYTE* pCdb, uint16_t wCdbLength, UCHAR byDataIn,
                                                      void* pBuffer, uint32_t* pdwLength, uint32_t dwTimeout)
{
    UCHAR byCdbLength = static_cast<UCHAR>(wCdbLength & 0xFF);
    LMUSB_RESULT nResult = CheckRequest(pCdb, byCdbLength, pBuffer, pdwLength);
    if (nResult != LMUSB_OK) return nResult;
    uint32_t dwLength = *pdwLength;

    tagLMPassThroughDirect sptdwb;
    // The whole record is zeroed because it holds only the header and 64 sense bytes.
    std::memset(&sptdwb, 0, sizeof(sptdwb));
    FillRequest(sptdwb.sptd, pCdb, byCdbLength, byDataIn, dwLength, dwTimeout);
    sptdwb.sptd.PathId = 0xFF;
    sptdwb.sptd.TargetId = 0xFF;
    sptdwb.sptd.Lun = 0xFF;
    // The driver moves data straight to or from the caller's memory, so no copy follows the call.
    sptdwb.sptd.DataBuffer = pBuffer;
    sptdwb.sptd.SenseInfoOffset = kLMPassThroughDirectSenseOffset;

    // Both lengths cover the record only, since the data does not travel inside it.
    if (!CallDriver(IOCTL_SCSI_PASS_THROUGH_DIRECT, &sptdwb, sizeof(sptdwb), sizeof(sptdwb)))
        return LMUSB_DEV_ERR_REQUEST_FAILED;

    if (sptdwb.sptd.ScsiStatus != 0) {
        m_dwLastSense = PackSense(sptdwb.abySense, sptdwb.sptd.SenseInfoLength, sizeof(sptdwb.abySense));
        return LMUSB_DEV_ERR_CHECK_CONDITION;
    }
    // Only reads shorten *pdwLength, to the smaller of the driver's count and the requested
    // length.
    if (byDataIn == SCSI_IOCTL_DATA_IN) *pdwLength = std::min<uint32_t>(sptdwb.sptd.DataTransferLength, dwLength);
    return LMUSB_OK;
}
