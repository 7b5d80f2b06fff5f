/*
 * Gives raw sector access to a drive. Open dismounts the volume through a shared handle, then
 * reopens the path without sharing, retrying while the system still holds it. Every read and write
 * seeks by sector number. The relative ones add m_dwSectorBase, which the standard-disk authorizer
 * sets, and pass transfers shorter than a sector through m_abyData. The absolute ones count from
 * sector 0 and take whole sectors only. Failed system calls leave their code in m_dwLastError.
 */
#include "stddisk/lmstddiskrwdevice.h"

#include <cstring>

#include "sys.h"

namespace {
const char kSource[] = "lmstddiskrwdevice";

// Both null and INVALID_HANDLE_VALUE count as a failed CreateFileW here.
bool IsValidHandle(HANDLE hDev) { return hDev != INVALID_HANDLE_VALUE && hDev != nullptr; }

// Relative transfers take up to one sector as is, above that whole sectors.
bool IsRelativeLength(uint32_t dwLength) { return dwLength <= LMSD_SECTOR_SIZE || dwLength % LMSD_SECTOR_SIZE == 0; }
}  // namespace

C_LMStdDiskRWDevice::C_LMStdDiskRWDevice(const C_LMUsbDeviceInfo& info)
    : T_LMUsbDevice<I_LMStdDiskRWDevice>(info), m_hDev(INVALID_HANDLE_VALUE), m_dwLastError(0), m_dwSectorBase(0),
      m_abyData{}
{
}

C_LMStdDiskRWDevice::~C_LMStdDiskRWDevice() { Close(); }

LMUSB_RESULT C_LMStdDiskRWDevice::Open()
{
    // Any handle already held is closed first, and DismountVolume must succeed before the
    // exclusive open is tried.
    Close();
    LMUSB_RESULT nResult = DismountVolume();
    if (nResult != LMUSB_OK) return nResult;

    // The system may still hold the drive for a moment after the dismount.
    for (int nAttempt = 0; nAttempt < LMSD_OPEN_ATTEMPTS; ++nAttempt) {
        // The wait comes before each attempt, so even the first open is delayed by
        // LMSD_OPEN_WAIT_MS.
        sys::Sleep(LMSD_OPEN_WAIT_MS);
        // Share mode 0 asks for exclusive access, which fails while another handle to the drive is
        // still open.
        HANDLE hDev = sys::CreateFileW(m_DeviceInfo.GetDevicePath(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        if (IsValidHandle(hDev)) {
            m_hDev = hDev;
            return LMUSB_OK;
        }
    }
    Close();
    return LMUSB_DEV_ERR_OPEN_FAILED;
}

LMUSB_RESULT C_LMStdDiskRWDevice::DismountVolume()
{
    // The dismount goes through a shared handle. That handle is closed again on both outcomes so
    // that the exclusive open in Open can follow.
    LMUSB_RESULT nResult = OpenShared();
    if (nResult != LMUSB_OK) return nResult;
    LMUSB_ASSERT(NULL != m_hDev, kSource);

    DWORD dwReturned = 0;
    BOOL bDismounted = sys::DeviceIoControl(m_hDev, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &dwReturned, nullptr);
    if (!bDismounted) m_dwLastError = sys::GetLastError();
    Close();
    return bDismounted ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
}

LMUSB_RESULT C_LMStdDiskRWDevice::OpenShared()
{
    Close();
    HANDLE hDev = sys::CreateFileW(m_DeviceInfo.GetDevicePath(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!IsValidHandle(hDev)) {
        Close();
        return LMUSB_DEV_ERR_OPEN_FAILED;
    }
    m_hDev = hDev;
    return LMUSB_OK;
}

LMUSB_RESULT C_LMStdDiskRWDevice::Close()
{
    // Closing twice is harmless because the handle is reset to INVALID_HANDLE_VALUE; the
    // destructor's call relies on this.
    if (m_hDev != INVALID_HANDLE_VALUE) {
        sys::CloseHandle(m_hDev);
        m_hDev = INVALID_HANDLE_VALUE;
    }
    return LMUSB_OK;
}

BOOL C_LMStdDiskRWDevice::IsOpen() { return m_hDev != INVALID_HANDLE_VALUE ? TRUE : FALSE; }

void C_LMStdDiskRWDevice::SetSectorBase(uint32_t dwBase) { m_dwSectorBase = dwBase; }

uint32_t C_LMStdDiskRWDevice::GetLastSystemError() { return m_dwLastError; }

// The 32-bit limit is kept on purpose: drives beyond 2 GiB are not reached,
// but no position can wrap onto a low sector.
LMUSB_RESULT C_LMStdDiskRWDevice::SeekToSector(uint64_t qwSector)
{
    if (qwSector >= LMSD_REACHABLE_SECTORS) return LMUSB_DEV_ERR_REQUEST_FAILED;
    if (m_hDev == INVALID_HANDLE_VALUE) {
        // The invalid-handle value is a pseudo-handle to the system; never hand it over.
        m_dwLastError = ERROR_INVALID_HANDLE;
        return LMUSB_DEV_ERR_REQUEST_FAILED;
    }
    DWORD dwPosition = static_cast<DWORD>(qwSector * LMSD_SECTOR_SIZE);
    // SetFilePointer returns the new position, so any other value counts as failure and its system
    // error is kept.
    DWORD dwMoved = sys::SetFilePointer(m_hDev, static_cast<LONG>(dwPosition), nullptr, FILE_BEGIN);
    if (dwMoved != dwPosition) {
        m_dwLastError = sys::GetLastError();
        return LMUSB_DEV_ERR_REQUEST_FAILED;
    }
    return LMUSB_OK;
}

BOOL C_LMStdDiskRWDevice::ReadBytes(void* pBuffer, uint32_t dwLength)
{
    if (dwLength == 0) return TRUE;
    DWORD dwDone = 0;
    // A short transfer counts as failure, as does a failed call.
    return sys::ReadFile(m_hDev, pBuffer, dwLength, &dwDone, nullptr) && dwDone == dwLength ? TRUE : FALSE;
}

BOOL C_LMStdDiskRWDevice::WriteBytes(const void* pBuffer, uint32_t dwLength)
{
    if (dwLength == 0) return TRUE;
    DWORD dwDone = 0;
    return sys::WriteFile(m_hDev, pBuffer, dwLength, &dwDone, nullptr) && dwDone == dwLength ? TRUE : FALSE;
}

LMUSB_RESULT C_LMStdDiskRWDevice::ReadSectors(uint32_t dwSector, void* pBuffer, uint32_t dwLength)
{
    // IsRelativeLength lets 18 bytes and two sectors through but refuses one sector plus one byte.
    if (!IsRelativeLength(dwLength) || (pBuffer == nullptr && dwLength > 0)) return LMUSB_ERR_INVALID_PARAM;
    // The base is added in 64 bits, so a large dwSector cannot wrap before SeekToSector's range
    // check.
    LMUSB_RESULT nResult = SeekToSector(static_cast<uint64_t>(dwSector) + m_dwSectorBase);
    if (nResult != LMUSB_OK) return nResult;

    // Lengths of one sector or more go straight to the caller's buffer. Shorter ones read one full
    // sector into m_abyData and copy out its start.
    if (dwLength >= LMSD_SECTOR_SIZE) return ReadBytes(pBuffer, dwLength) ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
    std::memset(m_abyData, 0, sizeof(m_abyData));
    if (!ReadBytes(m_abyData, LMSD_SECTOR_SIZE)) return LMUSB_DEV_ERR_REQUEST_FAILED;
    if (dwLength > 0) std::memcpy(pBuffer, m_abyData, dwLength);
    return LMUSB_OK;
}

LMUSB_RESULT C_LMStdDiskRWDevice::WriteSectors(uint32_t dwSector, const void* pBuffer, uint32_t dwLength)
{
    if (!IsRelativeLength(dwLength) || (pBuffer == nullptr && dwLength > 0)) return LMUSB_ERR_INVALID_PARAM;
    LMUSB_RESULT nResult = SeekToSector(static_cast<uint64_t>(dwSector) + m_dwSectorBase);
    if (nResult != LMUSB_OK) return nResult;

    if (dwLength >= LMSD_SECTOR_SIZE) return WriteBytes(pBuffer, dwLength) ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
    // A short write is padded with zeros to a full sector, so the rest of that sector on the drive
    // is overwritten with zeros.
    std::memset(m_abyData, 0, sizeof(m_abyData));
    if (dwLength > 0) std::memcpy(m_abyData, pBuffer, dwLength);
    return WriteBytes(m_abyData, LMSD_SECTOR_SIZE) ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
}

LMUSB_RESULT C_LMStdDiskRWDevice::ReadAbsoluteSectors(uint32_t dwSector, void* pBuffer, uint32_t dwLength)
{
    // Absolute transfers ignore the sector base and accept only whole sectors, zero included.
    if (dwLength % LMSD_SECTOR_SIZE != 0 || (pBuffer == nullptr && dwLength > 0)) return LMUSB_ERR_INVALID_PARAM;
    LMUSB_RESULT nResult = SeekToSector(dwSector);
    if (nResult != LMUSB_OK) return nResult;
    return ReadBytes(pBuffer, dwLength) ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
}

LMUSB_RESULT C_LMStdDiskRWDevice::WriteAbsoluteSectors(uint32_t dwSector, const void* pBuffer, uint32_t dwLength)
{
    if (dwLength % LMSD_SECTOR_SIZE != 0 || (pBuffer == nullptr && dwLength > 0)) return LMUSB_ERR_INVALID_PARAM;
    LMUSB_RESULT nResult = SeekToSector(dwSector);
    if (nResult != LMUSB_OK) return nResult;
    return WriteBytes(pBuffer, dwLength) ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
}
