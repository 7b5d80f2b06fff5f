// The status dialog: the clock, the last send report, the send timer and the
// reaction to volume arrival and removal.
#pragma once

#include "afxwin.h"
#include "resource.h"
#include "tavreljournal.h"
#include "tavreltime.h"
#include "usbcmdhandler.h"

class CTavrelDlg : public CDialog {
public:
    enum { IDD = IDD_TAVREL_DIALOG, DATETIME_PAYLOAD_LENGTH = 7 };

    CTavrelDlg(CWnd* pParent = NULL);
    virtual ~CTavrelDlg();

    // Year high, year low, month, day, hour, minute, second; low 8 bits each.
    static void BuildDateTimePayload(const SYSTEMTIME& sysTime, BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH]);
    // "Send Data: ..., Succeed" or "Failed", with " (N cameras)" for more than one.
    static CString SendReportText(const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], BOOL bSucceed, int nCameras);
    // After the dialog ended: the record's last line.
    void RecordEnd() { m_journal.End(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);

    BOOL CheckConnection();
    // The AllCameras form of one tick's send; fills m_strStatus.
    void SendToAllCameras(const SYSTEMTIME& sendTime);
    void FormatSendReport(const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], BOOL bSucceed, int nCameras);
    // The record's line for a tick.
    void RecordTick(CTavrelJournal::Outcome nOutcome, const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], int nCameras);

    DECLARE_MESSAGE_MAP()

protected:
    HICON m_hIcon;
    CUsbCmdHandler m_cmdHandler;
    BOOL m_bConnected;
    // With AlignToSecond the first attempt is made ahead of the first tick,
    // which relies on it instead of making its own.
    BOOL m_bConnectTried = FALSE;
    int m_nShow;
    int m_nSendDateTimeCycle;
    CString m_strPID;
    CString m_strVID;
    CString m_strStatus;
    CString m_strTime;
    // Beyond the original settings; all off when their keys are missing.
    CTavrelExtraSettings m_extra;
    BOOL m_bClockChecked = FALSE;  // the host clock's state was asked (once, at the first send)
    CTavrelJournal m_journal;      // the record of a run nobody watches
};
