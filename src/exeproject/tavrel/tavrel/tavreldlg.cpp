#include "tavreldlg.h"

#include "fwnotice.h"
#include "tavrel.h"
#include "tavrelmodes.h"

BEGIN_MESSAGE_MAP(CTavrelDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

CTavrelDlg::CTavrelDlg(CWnd* pParent)
    : CDialog(CTavrelDlg::IDD, pParent), m_bConnected(FALSE), m_nShow(1), m_nSendDateTimeCycle(1000)
{
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CTavrelDlg::~CTavrelDlg() {}

void CTavrelDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_STATIC_STATUS, m_strStatus);
    DDX_Text(pDX, IDC_STATIC_TIME, m_strTime);
}

BOOL CTavrelDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    CWinApp* pApp = AfxGetApp();
    m_nShow = static_cast<int>(pApp->GetProfileInt(_T("AppConfig"), _T("Show"), 1));
    m_nSendDateTimeCycle = static_cast<int>(pApp->GetProfileInt(_T("AppConfig"), _T("SendDateTimeCycle"), 1000));
    m_strPID = pApp->GetProfileString(_T("AppConfig"), _T("PID"), _T("Video Camera"));
    m_strVID = pApp->GetProfileString(_T("AppConfig"), _T("VID"), _T("DORV"));
    m_extra.Read(pApp);

    // Nobody watches a hidden run whose output goes elsewhere: it keeps a
    // record, from the first connection on (an aligned run connects below).
    const CTavrelRunMode& mode = TavrelGetRunMode();
    m_journal.Enable(!mode.bOutputWatched && (mode.bHiddenWindow || !m_nShow));

    SetTimer(ID_TIMER_SEND_DATETIME, static_cast<UINT>(m_nSendDateTimeCycle), NULL);
    if (m_extra.bAlignToSecond) {
        AlignTimerToSecond(ID_TIMER_SEND_DATETIME);
        // Finding, opening and authorizing a camera takes tens of
        // milliseconds: done now, ahead of the first turn, that tick's block
        // leaves at the turn. It stands for the first tick's own attempt.
        // (A camera plugged in later is connected on its arrival, ahead of
        // its first tick too.)
        m_bConnected = CheckConnection();
        m_bConnectTried = TRUE;
    }
    ShowWindow(m_nShow ? SW_SHOW : SW_HIDE);
    // After showing, so that a shown window carries it.
    if (!m_extra.strTimeZoneError.IsEmpty()) fw::ShowNotice(m_extra.strTimeZoneError.str());
    return TRUE;
}

void CTavrelDlg::BuildDateTimePayload(const SYSTEMTIME& sysTime, BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH])
{
    arru8DateTime[0] = static_cast<BYTE>(sysTime.wYear >> 8);
    arru8DateTime[1] = static_cast<BYTE>(sysTime.wYear & 0xFF);
    arru8DateTime[2] = static_cast<BYTE>(sysTime.wMonth);
    arru8DateTime[3] = static_cast<BYTE>(sysTime.wDay);
    arru8DateTime[4] = static_cast<BYTE>(sysTime.wHour);
    arru8DateTime[5] = static_cast<BYTE>(sysTime.wMinute);
    arru8DateTime[6] = static_cast<BYTE>(sysTime.wSecond);
}

void CTavrelDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == ID_TIMER_SEND_DATETIME) {
        // Read first: the payload carries this moment even if connecting takes long.
        SYSTEMTIME sysTime;
        sys::GetLocalTime(&sysTime);
        // The clock line stays local; the block carries the configured zone.
        SYSTEMTIME sendTime = sysTime;
        if (m_extra.timeZone.nKind != CTimeZoneSetting::LOCAL) m_extra.timeZone.GetSendTime(&sendTime);

        if (!m_bConnected && !m_bConnectTried) m_bConnected = CheckConnection();
        m_bConnectTried = FALSE;

        if (m_extra.bAllCameras) {
            SendToAllCameras(sendTime);
        } else if (m_cmdHandler.IsOpen()) {
            BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH];
            BuildDateTimePayload(sendTime, arru8DateTime);
            int32_t result = m_cmdHandler.SendVendorCommand(arru8DateTime, DATETIME_PAYLOAD_LENGTH, 1);
            // After the block: telling the user must not delay the first one.
            CheckHostClockOnce(m_bClockChecked);
            if (m_nShow) FormatSendReport(arru8DateTime, result == 0, 1);
            RecordTick(result == 0 ? CTavrelJournal::SUCCEED : CTavrelJournal::FAILED, arru8DateTime, 1);
        } else {
            m_strStatus = _T("Not connected");
            RecordTick(CTavrelJournal::NOT_CONNECTED, nullptr, 0);
        }

        if (IsWindowVisible()) {
            if (!m_nShow) ShowWindow(SW_HIDE);
            m_strTime.Format(_T("%4d/%02d/%02d %02d:%02d:%02d"), sysTime.wYear, sysTime.wMonth, sysTime.wDay,
                             sysTime.wHour, sysTime.wMinute, sysTime.wSecond);
            UpdateData(FALSE);
        }
    }
    CDialog::OnTimer(nIDEvent);
}

CString CTavrelDlg::SendReportText(const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], BOOL bSucceed, int nCameras)
{
    CString strStatus;
    strStatus.Format(_T("Send Data: %04d/%02d/%02d %02d:%02d:%02d, %s"), arru8DateTime[0] * 256 + arru8DateTime[1],
                     arru8DateTime[2], arru8DateTime[3], arru8DateTime[4], arru8DateTime[5], arru8DateTime[6],
                     bSucceed ? _T("Succeed") : _T("Failed"));
    if (nCameras > 1) {
        CString strCount;
        strCount.Format(_T(" (%d cameras)"), nCameras);
        strStatus += strCount;
    }
    return strStatus;
}

void CTavrelDlg::FormatSendReport(const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], BOOL bSucceed, int nCameras)
{
    m_strStatus = SendReportText(arru8DateTime, bSucceed, nCameras);
}

void CTavrelDlg::RecordTick(CTavrelJournal::Outcome nOutcome, const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH],
                            int nCameras)
{
    // A steady tick writes nothing, so it formats nothing either.
    if (!m_journal.Changes(nOutcome)) return;
    m_journal.Tick(nOutcome, arru8DateTime ? SendReportText(arru8DateTime, nOutcome == CTavrelJournal::SUCCEED, nCameras)
                                           : CString(L"Not connected"));
}

void CTavrelDlg::SendToAllCameras(const SYSTEMTIME& sendTime)
{
    BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH];
    BuildDateTimePayload(sendTime, arru8DateTime);
    int nPassed = 0;
    const bool bAny = m_cmdHandler.GetOpenCount() > 0;
    int32_t result = m_cmdHandler.SendVendorCommandToAll(arru8DateTime, DATETIME_PAYLOAD_LENGTH, 1, &nPassed);
    if (bAny) CheckHostClockOnce(m_bClockChecked);
    if (nPassed == 0) {
        m_strStatus = _T("Not connected");
        RecordTick(CTavrelJournal::NOT_CONNECTED, nullptr, 0);
        return;
    }
    if (m_nShow) FormatSendReport(arru8DateTime, result == 0, m_cmdHandler.GetOpenCount());
    RecordTick(result == 0 ? CTavrelJournal::SUCCEED : CTavrelJournal::FAILED, arru8DateTime,
               m_cmdHandler.GetOpenCount());
}

BOOL CTavrelDlg::CheckConnection()
{
    BOOL bOpen;
    if (m_extra.bAllCameras) {
        m_cmdHandler.Close();
        bOpen = m_cmdHandler.OpenAll(m_strVID, m_strPID) == 0 ? TRUE : FALSE;
    } else {
        if (m_cmdHandler.IsOpen()) m_cmdHandler.Close();
        bOpen = m_cmdHandler.Open(m_strVID, m_strPID) == 0 ? TRUE : FALSE;
    }
    if (bOpen && m_journal.IsEnabled()) m_journal.Connected(m_cmdHandler.DescribeOpenCameras());
    return bOpen;
}

BOOL CTavrelDlg::OnDeviceChange(UINT nEventType, DWORD_PTR dwData)
{
    BOOL bResult = CWnd::OnDeviceChange(nEventType, dwData);
    TRACE(_T("EventType: %X\r\n"), nEventType);

    // Only these two carry a broadcast record in dwData.
    if ((nEventType == DBT_DEVICEARRIVAL || nEventType == DBT_DEVICEREMOVECOMPLETE) && dwData != 0) {
        PDEV_BROADCAST_HDR pHdr = reinterpret_cast<PDEV_BROADCAST_HDR>(dwData);
        if (pHdr->dbch_devicetype == DBT_DEVTYP_VOLUME) {
            if (nEventType == DBT_DEVICEARRIVAL) {
                m_bConnected = CheckConnection();
            } else if (!CheckConnection()) {
                // No camera opens any more (with AllCameras, the last one went).
                m_cmdHandler.Close();
                if (m_bConnected) {
                    m_journal.Unplugged();
                    CDialog::OnOK();
                    m_bConnected = FALSE;
                }
            }
        }
    }
    return bResult;
}

void CTavrelDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        int cxIcon = sys::GetSystemMetrics(SM_CXICON);
        int cyIcon = sys::GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CTavrelDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
