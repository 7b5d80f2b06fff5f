#include "tavrelsendsession.h"

#include <algorithm>

#include "walltime.h"

namespace {

constexpr int64_t kUnitsPerMs = 10000;  // FILETIME counts 100 ns
constexpr int64_t kUnitsPerSecond = 1000 * kUnitsPerMs;
// Beyond the slowest authorization seen; and the most a tick may fall early
// (a camera that stalls its answer for seconds must not move the tick by
// as much).
constexpr int64_t kLeadMarginMs = 10;
constexpr int64_t kMostLeadMs = 400;
constexpr int kMostCoarseWaitsMs = 20;

int64_t WallUnits() { return static_cast<int64_t>(walltime::NowUnits()); }

// Sleeps until the wall clock reaches nTurn (never returns before it).
void WaitForWall(int64_t nTurn)
{
    for (int64_t nRest = nTurn - WallUnits(); nRest > 0; nRest = nTurn - WallUnits())
        sys::Sleep(static_cast<DWORD>((nRest + kUnitsPerMs - 1) / kUnitsPerMs));
}

}  // namespace

BOOL CTavrelSendSession::OpenCameras()
{
    if (m_settings.bAllCameras) return m_cmdHandler.OpenAll(m_settings.strVID, m_settings.strPID) == 0 ? TRUE : FALSE;
    return m_cmdHandler.Open(m_settings.strVID, m_settings.strPID) == 0 ? TRUE : FALSE;
}

BOOL CTavrelSendSession::Connect()
{
    if (m_settings.bAllCameras || m_cmdHandler.IsOpen()) m_cmdHandler.Close();
    BOOL bOpen = OpenCameras();
    if (bOpen && m_journal.IsEnabled()) m_journal.Connected(m_cmdHandler.DescribeOpenCameras());
    return bOpen;
}

int CTavrelSendSession::AuthorizeCameras(bool bSendEach)
{
    m_arrAuthorized.clear();
    int nAccepted = 0;
    if (m_settings.bAllCameras) {
        for (const CString& strSerial : m_cmdHandler.GetOpenSerials()) {
            if (m_cmdHandler.AuthorizeBySerial(strSerial) != 0) continue;
            m_arrAuthorized.push_back(strSerial);
            if (bSendEach && SendBlockTo(GetAuthorizedCount() - 1)) ++nAccepted;
        }
    } else if (m_cmdHandler.IsOpen()) {
        m_arrAuthorized.push_back(m_cmdHandler.GetCurrentSerial());
        if (bSendEach && SendBlockTo(0)) ++nAccepted;
    }
    return nAccepted;
}

int CTavrelSendSession::Authorize()
{
    AuthorizeCameras(false);
    return GetAuthorizedCount();
}

void CTavrelSendSession::BuildDateTimePayload(const SYSTEMTIME& sysTime, BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH])
{
    arru8DateTime[0] = static_cast<BYTE>(sysTime.wYear >> 8);
    arru8DateTime[1] = static_cast<BYTE>(sysTime.wYear & 0xFF);
    arru8DateTime[2] = static_cast<BYTE>(sysTime.wMonth);
    arru8DateTime[3] = static_cast<BYTE>(sysTime.wDay);
    arru8DateTime[4] = static_cast<BYTE>(sysTime.wHour);
    arru8DateTime[5] = static_cast<BYTE>(sysTime.wMinute);
    arru8DateTime[6] = static_cast<BYTE>(sysTime.wSecond);
}

void CTavrelSendSession::Prepare(const SYSTEMTIME& sendTime)
{
    BuildDateTimePayload(sendTime, m_arru8DateTime);
    CUsbCmdHandler::BuildVendorCommand(m_arru8Cmd, m_arru8DateTime, DATETIME_PAYLOAD_LENGTH, 1);
}

BOOL CTavrelSendSession::SendBlockTo(int nCamera)
{
    if (nCamera < 0 || nCamera >= GetAuthorizedCount()) return FALSE;
    // The camera of Open is the handler's current device.
    const int32_t result = m_settings.bAllCameras
                               ? m_cmdHandler.SendBlockBySerial(m_arrAuthorized[static_cast<size_t>(nCamera)], m_arru8Cmd)
                               : m_cmdHandler.SendBlock(m_arru8Cmd);
    return result == 0 ? TRUE : FALSE;
}

void CTavrelSendSession::Conclude(int nAccepted)
{
    if (m_arrAuthorized.empty()) {
        m_nOutcome = CTavrelJournal::NOT_CONNECTED;
        m_nCameras = 0;
        return;
    }
    // With AllCameras, a camera that failed its authorization fails the tick.
    m_nCameras = m_settings.bAllCameras ? m_cmdHandler.GetOpenCount() : 1;
    m_nOutcome = nAccepted == m_nCameras ? CTavrelJournal::SUCCEED : CTavrelJournal::FAILED;
}

void CTavrelSendSession::Send()
{
    int nAccepted = 0;
    for (int n = 0; n < GetAuthorizedCount(); ++n)
        if (SendBlockTo(n)) ++nAccepted;
    Conclude(nAccepted);
}

void CTavrelSendSession::SendTogether()
{
    if (!m_settings.bAllCameras) {
        Send();
        return;
    }
    Conclude(m_cmdHandler.SendBlockTogether(m_arrAuthorized, m_arru8Cmd));
}

CString CTavrelSendSession::SendReportText(const BYTE arru8DateTime[DATETIME_PAYLOAD_LENGTH], BOOL bSucceed,
                                           int nCameras)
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

CString CTavrelSendSession::StatusText() const
{
    if (m_nOutcome == CTavrelJournal::NOT_CONNECTED || m_nOutcome == CTavrelJournal::NONE) return CString(L"Not connected");
    return SendReportText(m_arru8DateTime, m_nOutcome == CTavrelJournal::SUCCEED, m_nCameras);
}

void CTavrelSendSession::Record()
{
    // A steady tick writes nothing, so it formats nothing either.
    if (m_journal.Changes(m_nOutcome)) m_journal.Tick(m_nOutcome, StatusText());
}

void CTavrelSendSession::Tick(const SYSTEMTIME& sendTime)
{
    Prepare(sendTime);
    Conclude(AuthorizeCameras(true));
    ConcludeTick();
}

void CTavrelSendSession::ConcludeTick()
{
    // After the block: telling the user must not delay the first one.
    if (m_settings.bAllCameras ? m_cmdHandler.GetOpenCount() > 0 : GetAuthorizedCount() > 0) CheckHostClock();
    Record();
}

bool CTavrelSendSession::TicksAheadOfTurn() const
{
    return m_settings.bAlignToSecond && m_settings.nSendDateTimeCycle > 0 && m_settings.nSendDateTimeCycle % 1000 == 0;
}

void CTavrelSendSession::TickAtTurn(SYSTEMTIME* pLocalTime)
{
    const int64_t nStart = WallUnits();
    // The turn this tick was set to fall before (or, late, the one it missed).
    const int64_t nTurn = (nStart + int64_t{m_nLeadMs} * kUnitsPerMs) / kUnitsPerSecond * kUnitsPerSecond;
    Authorize();
    const int64_t nTookMs = std::max<int64_t>(0, (WallUnits() - nStart) / kUnitsPerMs);
    m_nLeadMs = static_cast<UINT>(std::clamp(nTookMs + kLeadMarginMs, int64_t{m_nLeadMs}, kMostLeadMs));
    WaitForWall(nTurn);
    sys::GetLocalTime(pLocalTime);
    // A local clock of coarser grain than the precise one (Windows') may
    // still show the second before the turn for a few milliseconds.
    const WORD wBefore = static_cast<WORD>((nTurn / kUnitsPerSecond + 59) % 60);
    for (int n = 0; n < kMostCoarseWaitsMs && pLocalTime->wSecond == wBefore; ++n) {
        sys::Sleep(1);
        sys::GetLocalTime(pLocalTime);
    }
    SYSTEMTIME sendTime = *pLocalTime;
    if (m_settings.timeZone.nKind != CTimeZoneSetting::LOCAL) m_settings.timeZone.GetSendTime(&sendTime);
    Prepare(sendTime);
    SendTogether();
    ConcludeTick();
}
