// The HID device object: single reports by id, open and close notices, and a
// background thread that keeps the latest input report.
#pragma once

#include <atomic>
#include <mutex>

#include "core/lmusbdevicetemplate.h"
#include "hid/lmhiddevice_i.h"

// Size of the latest input report kept; longer input reports are cut to it.
#define LMHID_LATEST_REPORT_SIZE 32
// How long one reader pass waits for an input report before it cancels the read.
#define LMHID_READ_WAIT_MS 300

class C_LMHidDevice : public T_LMUsbDevice<I_LMHidDeviceEx> {
public:
    explicit C_LMHidDevice(const C_LMUsbDeviceInfo& info);

    LMUSB_RESULT Open() override;
    LMUSB_RESULT Close() override;
    void SetFeatureReportMode(int32_t nMode) override;
    LMUSB_RESULT StartReading() override;
    LMUSB_RESULT StopReading() override;
    // The buffer itself, which the reader may be replacing while the caller
    // reads it; CopyLatestInputReport gives a consistent report and length.
    const BYTE* GetLatestInputReport() override;
    int32_t GetLatestInputReportLength() override;
    LMUSB_RESULT WriteReport(BYTE byId, const BYTE* pData, uint16_t wLength) override;
    LMUSB_RESULT ReadReport(BYTE byId, BYTE* pBuffer, uint16_t wLength) override;
    virtual ~C_LMHidDevice();
    // Copies at most nSize bytes of the latest input report, taken together
    // with its length, and returns that length (0 when none was kept yet).
    virtual int32_t CopyLatestInputReport(BYTE* pBuffer, int32_t nSize);

    BOOL IsOpen() override;

private:
    void SendNotice(BYTE byState);
    static DWORD WINAPI ReaderThreadProc(LPVOID pvParam);
    void ReadInputReports();
    void KeepInputReport(const BYTE* pbyReport, int32_t nLength);

    HANDLE m_hDev;
    HANDLE m_hReaderThread;
    std::atomic<int32_t> m_nStopReading;
    BYTE m_abyLatestInputReport[LMHID_LATEST_REPORT_SIZE];
    int32_t m_nLatestInputLength;
    int32_t m_nFeatureMode;
    // Held while the reader copies a report in and while a caller copies it out.
    std::mutex m_mtxLatestInput;
};
