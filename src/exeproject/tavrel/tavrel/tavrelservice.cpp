#include "tavrelservice.h"

#include "fwui.h"
#include "tavreldlg.h"

namespace {
// SetTimer's floor, so that a cycle of 0 cannot spin the service.
constexpr int kMinCycleMs = 10;
}  // namespace

CTavrelServiceWork::CTavrelServiceWork(CWinApp* pApp)
{
    m_nSendDateTimeCycle = static_cast<int>(pApp->GetProfileInt(_T("AppConfig"), _T("SendDateTimeCycle"), 1000));
    m_strPID = pApp->GetProfileString(_T("AppConfig"), _T("PID"), _T("Video Camera"));
    m_strVID = pApp->GetProfileString(_T("AppConfig"), _T("VID"), _T("DORV"));
    m_extra.Read(pApp);
    if (!m_extra.strTimeZoneError.IsEmpty()) fw::ShowNotice(m_extra.strTimeZoneError.str());
    m_journal.Enable(TRUE);
}

bool CTavrelServiceWork::Reconnect()
{
    m_cmdHandler.Close();
    if (m_cmdHandler.OpenAll(m_strVID, m_strPID) == 0) {
        m_journal.Connected(m_cmdHandler.DescribeOpenCameras());
        return true;
    }
    m_cmdHandler.Close();
    m_journal.Unplugged();
    return false;
}

bool CTavrelServiceWork::Tick()
{
    SYSTEMTIME sendTime;
    m_extra.timeZone.GetSendTime(&sendTime);
    BYTE arru8DateTime[CTavrelDlg::DATETIME_PAYLOAD_LENGTH];
    CTavrelDlg::BuildDateTimePayload(sendTime, arru8DateTime);
    int nPassed = 0;
    const int32_t result =
        m_cmdHandler.SendVendorCommandToAll(arru8DateTime, CTavrelDlg::DATETIME_PAYLOAD_LENGTH, 1, &nPassed);
    CheckHostClockOnce(m_bClockChecked);
    if (nPassed == 0) {
        if (m_journal.Changes(CTavrelJournal::NOT_CONNECTED)) m_journal.Tick(CTavrelJournal::NOT_CONNECTED, L"Not connected");
    } else {
        const CTavrelJournal::Outcome nOutcome = result == 0 ? CTavrelJournal::SUCCEED : CTavrelJournal::FAILED;
        if (m_journal.Changes(nOutcome))
            m_journal.Tick(nOutcome, CTavrelDlg::SendReportText(arru8DateTime, result == 0, m_cmdHandler.GetOpenCount()));
    }
    return m_cmdHandler.GetOpenCount() > 0;
}

DWORD CTavrelServiceWork::TickPeriodMs() const
{
    return static_cast<DWORD>(m_nSendDateTimeCycle < kMinCycleMs ? kMinCycleMs : m_nSendDateTimeCycle);
}

namespace {
CString IdField(const CString& strText, size_t nWidth)
{
    std::wstring field = strText.str().substr(0, nWidth);
    for (wchar_t& ch : field)
        if (ch == L' ') ch = L'_';
    field.resize(nWidth, L'_');
    return CString(field);
}
}  // namespace

CString CTavrelServiceWork::CameraHardwareId() const
{
    return CString(L"USBSTOR\\Disk") + IdField(m_strVID, 8) + IdField(m_strPID, 16);
}

void CTavrelServiceWork::End()
{
    m_cmdHandler.Close();
    m_journal.End();
}
