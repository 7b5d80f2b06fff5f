#include "tavreldlg.h"

#include "fwnotice.h"
#include "tavrel.h"
#include "fwservice.h"
#include "tavrelmodes.h"
#include "tavrelservice.h"
#include "tavrelunits.h"

BEGIN_MESSAGE_MAP(CTavrelDlg, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

CTavrelDlg::CTavrelDlg(CWnd* pParent)
    : CDialog(CTavrelDlg::IDD, pParent), m_bConnected(FALSE), m_nShow(1)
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

    m_session.ReadSettings(AfxGetApp());
    const CTavrelSettings& settings = m_session.Settings();
    m_nShow = settings.nShow;

    // Nobody watches a hidden run whose output goes elsewhere: it keeps a
    // record, from the first connection on (an aligned run connects below).
    const CTavrelRunMode& mode = TavrelGetRunMode();
    m_session.Journal().Enable(!mode.bOutputWatched && (mode.bHiddenWindow || !m_nShow));

    SetTimer(ID_TIMER_SEND_DATETIME, static_cast<UINT>(settings.nSendDateTimeCycle), NULL);
    if (settings.bAlignToSecond) {
        // Whole seconds: the tick falls ahead of the turn, to authorize before it.
        AlignTimerToSecond(ID_TIMER_SEND_DATETIME, m_session.TicksAheadOfTurn() ? m_session.GetLeadMs() : 0);
        // Finding, opening and authorizing a camera takes tens of
        // milliseconds (a stalled one, its command timeouts): done from the
        // message loop once the window is up, ahead of the first turn, so
        // that tick's block leaves at the turn. It stands for the first
        // tick's own attempt. (A camera plugged in later is connected on its
        // arrival, ahead of its first tick too.)
        SetTimer(ID_TIMER_CONNECT_AHEAD, USER_TIMER_MINIMUM, NULL);
    }
    ShowWindow(m_nShow ? SW_SHOW : SW_HIDE);
    // After showing, so that a shown window carries it.
    if (!settings.strTimeZoneError.IsEmpty()) fw::ShowNotice(settings.strTimeZoneError.str());
    return TRUE;
}

void CTavrelDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == ID_TIMER_CONNECT_AHEAD) {
        KillTimer(ID_TIMER_CONNECT_AHEAD);
        if (!m_bConnected) {
            m_bConnected = m_session.Connect();
            m_bConnectTried = TRUE;
        }
    }
    if (nIDEvent == ID_TIMER_SEND_DATETIME) {
        SYSTEMTIME sysTime;
        if (m_session.TicksAheadOfTurn()) {
            ConnectForTick();
            m_session.TickAtTurn(&sysTime);
            // The lead grows when a camera was slower than ever.
            SetTimerLead(ID_TIMER_SEND_DATETIME, m_session.GetLeadMs());
        } else {
            // Read first: the payload carries this moment even if connecting takes long.
            sys::GetLocalTime(&sysTime);
            // The clock line stays local; the block carries the configured zone.
            SYSTEMTIME sendTime = sysTime;
            const CTimeZoneSetting& zone = m_session.Settings().timeZone;
            if (zone.nKind != CTimeZoneSetting::LOCAL) zone.GetSendTime(&sendTime);

            ConnectForTick();

            m_session.Tick(sendTime);
        }
        // A hidden window keeps its last send line; "Not connected" always shows.
        if (m_nShow || m_session.GetOutcome() == CTavrelJournal::NOT_CONNECTED) m_strStatus = m_session.StatusText();

        if (IsWindowVisible()) {
            if (!m_nShow) ShowWindow(SW_HIDE);
            m_strTime.Format(_T("%4d/%02d/%02d %02d:%02d:%02d"), sysTime.wYear, sysTime.wMonth, sysTime.wDay,
                             sysTime.wHour, sysTime.wMinute, sysTime.wSecond);
            UpdateData(FALSE);
        }
    }
    CDialog::OnTimer(nIDEvent);
}

void CTavrelDlg::TellWhenServiceKeepsCamera()
{
    // The service runs as the system; a window without administrator
    // rights cannot open the camera beside it.
    if (m_bServiceTold || m_bServiceAsked) return;
    m_bServiceAsked = TRUE;
    if (!fw::ServiceRunning(kTavrelServiceName)) return;
    const CTavrelSettings& settings = m_session.Settings();
    for (const CTavrelUnitReport& r : ProbeMassStorageUnits(settings.strVID, settings.strPID)) {
        if (r.nVerdict != CTavrelUnitReport::NO_ACCESS) continue;
        fw::ShowNotice(L"this window has no right to open the camera (" + r.strVerdict.str() +
                       L"); the DORV service is running and keeps the camera set");
        m_bServiceTold = TRUE;
        return;
    }
}

void CTavrelDlg::ConnectForTick()
{
    if (!m_bConnected && !m_bConnectTried) {
        m_bConnected = m_session.Connect();
        if (!m_bConnected) TellWhenServiceKeepsCamera();
    }
    m_bConnectTried = FALSE;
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
                m_bServiceAsked = FALSE;
                m_bConnected = m_session.Connect();
            } else if (!m_session.Connect()) {
                // No camera opens any more (with AllCameras, the last one went).
                m_session.Handler().Close();
                if (m_bConnected) {
                    m_session.Journal().Unplugged();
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
