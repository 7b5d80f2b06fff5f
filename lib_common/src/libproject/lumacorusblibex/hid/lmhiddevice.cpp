/*
 * Implements the HID device object over an overlapped handle opened on the record's device path.
 * Open and Close bracket the handle's life and send a notice report built from the record's vendor
 * and product ids. The feature-mode flag decides whether notices and single reports travel as
 * feature reports or as output and input reports. StartReading runs a reader thread that loops on
 * overlapped reads, each bounded by a wait, and copies each delivered report into a small buffer
 * under a mutex. StopReading raises the stop flag and joins the thread; Close always stops the
 * reader before closing the handle, and the destructor calls Close.
 */
#include "hid/lmhiddevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hid/hidapiwrapper.h"
#include "hid/lmhidprotocol.h"
#include "sys.h"

// A stop flag of 1 means no reader is running.
C_LMHidDevice::C_LMHidDevice(const C_LMUsbDeviceInfo& info)
    : T_LMUsbDevice<I_LMHidDeviceEx>(info),
      m_hDev(INVALID_HANDLE_VALUE),
      m_hReaderThread(nullptr),
      m_nStopReading(1),
      m_abyLatestInputReport(),
      m_nLatestInputLength(0),
      m_nFeatureMode(0)
{
}

C_LMHidDevice::~C_LMHidDevice() { Close(); }

LMUSB_RESULT C_LMHidDevice::Open()
{
    // Closing first means a second Open releases the old handle and reader before taking a new
    // handle.
    Close();
    HANDLE hDev = sys::CreateFileW(m_DeviceInfo.GetDevicePath(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                   nullptr);
    if (hDev == INVALID_HANDLE_VALUE || hDev == nullptr) {
        Close();
        return LMUSB_DEV_ERR_OPEN_FAILED;
    }
    m_hDev = hDev;
    // A device that ignores the notice is still usable.
    SendNotice(lmhid::kNoticeOpened);
    return LMUSB_OK;
}

// Closing an object that is not open is harmless: there is no thread to join, the notice is
// skipped for an invalid handle, and the result is LMUSB_OK.
LMUSB_RESULT C_LMHidDevice::Close()
{
    // The reader uses the handle, so it ends before the notice and the close.
    StopReading();
    SendNotice(lmhid::kNoticeClosing);
    if (m_hDev != INVALID_HANDLE_VALUE) {
        sys::CloseHandle(m_hDev);
        m_hDev = INVALID_HANDLE_VALUE;
    }
    return LMUSB_OK;
}

BOOL C_LMHidDevice::IsOpen() { return m_hDev != INVALID_HANDLE_VALUE ? TRUE : FALSE; }

void C_LMHidDevice::SetFeatureReportMode(int32_t nMode) { m_nFeatureMode = nMode; }

// The send result is ignored, and nothing is sent without a handle.
void C_LMHidDevice::SendNotice(BYTE byState)
{
    if (m_hDev == INVALID_HANDLE_VALUE) return;
    BYTE abyData[lmhid::kNoticeLength];
    lmhid::BuildNotice(m_DeviceInfo.GetVendorId(), m_DeviceInfo.GetProductId(), byState, abyData);
    if (m_nFeatureMode != 0)
        HidApi_SetFeature(m_hDev, abyData, sizeof(abyData));
    else
        HidApi_SetOutputReport(m_hDev, abyData, sizeof(abyData));
}

// The report is the id byte followed by the payload. Id 2 with 8 data bytes sends the 9-byte
// buffer [2, d0..d7]; a null pointer with length 0 sends the id alone.
LMUSB_RESULT C_LMHidDevice::WriteReport(BYTE byId, const BYTE* pData, uint16_t wLength)
{
    if (m_hDev == INVALID_HANDLE_VALUE) return LMUSB_ERR_INVALID_DEVICE;
    if (pData == nullptr && wLength != 0) return LMUSB_ERR_INVALID_PARAM;
    std::vector<BYTE> vReport(static_cast<size_t>(wLength) + 1, 0);
    vReport[0] = byId;
    if (wLength != 0) std::memcpy(vReport.data() + 1, pData, wLength);
    ULONG ulLength = static_cast<ULONG>(vReport.size());
    BOOLEAN bSent = m_nFeatureMode != 0 ? HidApi_SetFeature(m_hDev, vReport.data(), ulLength)
                                        : HidApi_SetOutputReport(m_hDev, vReport.data(), ulLength);
    return bSent ? LMUSB_OK : LMUSB_DEV_ERR_REQUEST_FAILED;
}

// The request buffer holds the id plus wLength bytes. With wLength 8, a 9-byte request goes out,
// and on success bytes 1..8 are copied to the caller without the id.
LMUSB_RESULT C_LMHidDevice::ReadReport(BYTE byId, BYTE* pBuffer, uint16_t wLength)
{
    if (m_hDev == INVALID_HANDLE_VALUE) return LMUSB_ERR_INVALID_DEVICE;
    if (pBuffer == nullptr && wLength != 0) return LMUSB_ERR_INVALID_PARAM;
    std::vector<BYTE> vReport(static_cast<size_t>(wLength) + 1, 0);
    vReport[0] = byId;
    ULONG ulLength = static_cast<ULONG>(vReport.size());
    BOOLEAN bDelivered = m_nFeatureMode != 0 ? HidApi_GetFeature(m_hDev, vReport.data(), ulLength)
                                             : HidApi_GetInputReport(m_hDev, vReport.data(), ulLength);
    if (!bDelivered) return LMUSB_DEV_ERR_REQUEST_FAILED;
    if (wLength != 0) std::memcpy(pBuffer, vReport.data() + 1, wLength);
    return LMUSB_OK;
}

LMUSB_RESULT C_LMHidDevice::StartReading()
{
    if (m_hDev == INVALID_HANDLE_VALUE) return LMUSB_ERR_INVALID_DEVICE;
    // Stopping first keeps at most one reader thread per device.
    StopReading();
    // The flag is cleared before the thread exists; clearing it afterwards could let the new
    // thread see 1 and quit at once.
    m_nStopReading.store(0);
    DWORD dwThreadID = 0;
    HANDLE hThread = sys::CreateThread(nullptr, 0, &C_LMHidDevice::ReaderThreadProc, this, 0, &dwThreadID);
    if (hThread == nullptr) {
        // No reader runs, so saying it does would be a lie.
        m_nStopReading.store(1);
        return LMUSB_DEV_ERR_REQUEST_FAILED;
    }
    m_hReaderThread = hThread;
    return LMUSB_OK;
}

// The join waits without limit. The reader looks at the flag once per pass, and each pass waits at
// most LMHID_READ_WAIT_MS for its event before cancelling the read.
LMUSB_RESULT C_LMHidDevice::StopReading()
{
    m_nStopReading.store(1);
    if (m_hReaderThread != nullptr) {
        sys::WaitForSingleObject(m_hReaderThread, INFINITE);
        sys::CloseHandle(m_hReaderThread);
        m_hReaderThread = nullptr;
    }
    return LMUSB_OK;
}

const BYTE* C_LMHidDevice::GetLatestInputReport() { return m_abyLatestInputReport; }

int32_t C_LMHidDevice::GetLatestInputReportLength()
{
    // The lock keeps the length consistent with a finished copy by the reader.
    std::lock_guard<std::mutex> lock(m_mtxLatestInput);
    return m_nLatestInputLength;
}

// Returns the full kept length even when fewer bytes were copied. With 20 bytes kept and nSize 8,
// it copies 8 and returns 20. A null buffer or a non-positive size copies nothing but still
// returns the length.
int32_t C_LMHidDevice::CopyLatestInputReport(BYTE* pBuffer, int32_t nSize)
{
    std::lock_guard<std::mutex> lock(m_mtxLatestInput);
    if (pBuffer != nullptr && nSize > 0)
        std::memcpy(pBuffer, m_abyLatestInputReport, static_cast<size_t>(std::min(nSize, m_nLatestInputLength)));
    return m_nLatestInputLength;
}

void C_LMHidDevice::KeepInputReport(const BYTE* pbyReport, int32_t nLength)
{
    // Longer reports are cut: a 64-byte report keeps its first 32 bytes, with length 32.
    int32_t nKept = std::min<int32_t>(nLength, LMHID_LATEST_REPORT_SIZE);
    std::lock_guard<std::mutex> lock(m_mtxLatestInput);
    std::memcpy(m_abyLatestInputReport, pbyReport, static_cast<size_t>(nKept));
    m_nLatestInputLength = nKept;
}

// pvParam is the device. Close, which the destructor also calls, joins this thread, so the object
// outlives it.
DWORD WINAPI C_LMHidDevice::ReaderThreadProc(LPVOID pvParam)
{
    static_cast<C_LMHidDevice*>(pvParam)->ReadInputReports();
    return 0;
}

// Learns the input report length from the device's capabilities, then frees the parsed data at
// once, since only that length is needed.
void C_LMHidDevice::ReadInputReports()
{
    if (m_hDev == INVALID_HANDLE_VALUE) return;

    PHIDP_PREPARSED_DATA psHidParsedData = nullptr;
    if (!HidApi_GetPreparsedData(m_hDev, &psHidParsedData)) return;
    HIDP_CAPS sCapabilities;
    std::memset(&sCapabilities, 0, sizeof(sCapabilities));
    NTSTATUS nStatus = HidApi_GetCaps(psHidParsedData, &sCapabilities);
    HidApi_FreePreparsedData(psHidParsedData);
    // Only this status ends the reader. Any other status carries on with the length in
    // sCapabilities, which stays 0 if GetCaps wrote nothing.
    if (nStatus == HIDP_STATUS_INVALID_PREPARSED_DATA) return;
    const DWORD dwInputLength = sCapabilities.InputReportByteLength;

    // A manual-reset event that starts unsignalled; each pass resets it by hand.
    HANDLE hEvent = sys::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (hEvent == nullptr) return;
    OVERLAPPED sHidOverlapped;
    std::memset(&sHidOverlapped, 0, sizeof(sHidOverlapped));
    sHidOverlapped.hEvent = hEvent;
    // One spare byte, so a zero-length report still has a buffer to name.
    std::vector<BYTE> vReadBuffer(static_cast<size_t>(dwInputLength) + 1, 0);

    while (m_nStopReading.load() == 0) {
        DWORD dwBytesRead = 0;
        // Clears the status fields so the record can be reused for the next read.
        sHidOverlapped.Internal = 0;
        sHidOverlapped.InternalHigh = 0;
        // A read refused before it begins leaves the event as the last
        // completion set it; without this the loop would spin.
        sys::ResetEvent(hEvent);
        BOOL bRead = sys::ReadFile(m_hDev, vReadBuffer.data(), dwInputLength, &dwBytesRead, &sHidOverlapped);
        // A read refused at once never started: nothing will complete later.
        BOOL bStarted = bRead || sys::GetLastError() == ERROR_IO_PENDING;

        DWORD dwWait = sys::WaitForSingleObject(hEvent, LMHID_READ_WAIT_MS);
        // A timeout or a failed wait cancels the read.
        if (dwWait != WAIT_OBJECT_0) {
            sys::CancelIo(m_hDev);
            // The system still owns the buffer and the record until the
            // cancelled read completes. A report that arrived before the
            // cancel took effect completes the read all the same: keep it.
            if (bStarted && sys::GetOverlappedResult(m_hDev, &sHidOverlapped, &dwBytesRead, TRUE) && dwInputLength != 0)
                KeepInputReport(vReadBuffer.data(), static_cast<int32_t>(dwInputLength));
            // Returns to the top of the loop, where the stop flag is checked again.
            continue;
        }
        // A read that never started or ended in an error delivered no report.
        if (!bStarted) continue;
        // FALSE because the event is already signalled, so the result is ready without waiting.
        if (!sys::GetOverlappedResult(m_hDev, &sHidOverlapped, &dwBytesRead, FALSE)) continue;
        // Keeps dwInputLength bytes, the report size taken from the capabilities.
        if (dwInputLength != 0) KeepInputReport(vReadBuffer.data(), static_cast<int32_t>(dwInputLength));
    }

    // The loop ends only through the stop flag, so the event lives until StopReading asks the
    // reader to finish.
    sys::CloseHandle(hEvent);
}
