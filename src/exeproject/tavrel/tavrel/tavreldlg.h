// The status dialog: the clock, the last send report, the send timer and the
// reaction to volume arrival and removal.
#pragma once

#include "afxwin.h"
#include "resource.h"
#include "tavrelsendsession.h"

class CTavrelDlg : public CDialog {
public:
    enum { IDD = IDD_TAVREL_DIALOG };

    CTavrelDlg(CWnd* pParent = NULL);
    virtual ~CTavrelDlg();

    // After the dialog ended: the record's last line.
    void RecordEnd() { m_session.Journal().End(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
    // AlignToSecond with a period of whole seconds: each tick authorizes
    // ahead of the turn and sends at it.

    // After a failed connection: when a matching unit refused this window
    // access and the service runs, says that the service sets the camera.
    void TellWhenServiceKeepsCamera();
    // The tick's own connection attempt, unless one was just made for it.
    void ConnectForTick();

    DECLARE_MESSAGE_MAP()

protected:
    HICON m_hIcon;
    // The settings, the camera link, the outcome and the record.
    CTavrelSendSession m_session;
    BOOL m_bConnected;
    // With AlignToSecond the first attempt is made ahead of the first tick,
    // which relies on it instead of making its own.
    BOOL m_bConnectTried = FALSE;
    // Whether the service and the units were asked why this window cannot
    // open the camera: once a run, and again after a unit arrives, not on
    // every tick that finds no camera.
    BOOL m_bServiceAsked = FALSE;
    BOOL m_bServiceTold = FALSE;  // the notice is given once a run
    int m_nShow;
    CString m_strStatus;
    CString m_strTime;
};
