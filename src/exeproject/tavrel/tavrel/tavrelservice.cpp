#include "tavrelservice.h"

#include <string>

#include "fwnotice.h"
#include "walltime.h"

namespace {
// SetTimer's floor, so that a cycle of 0 cannot spin the service.
constexpr DWORD kMinCycleMs = 10;

CString IdField(const CString& strText, size_t nWidth)
{
    std::wstring field = strText.str().substr(0, nWidth);
    for (wchar_t& ch : field)
        if (ch == L' ') ch = L'_';
    field.resize(nWidth, L'_');
    return CString(field);
}
}  // namespace

CTavrelServiceWork::CTavrelServiceWork(CWinApp* pApp)
{
    m_session.ReadSettings(pApp);
    // Nobody chooses among the cameras of a service: it sets them all.
    m_session.SetAllCameras();
    const CString& strZoneError = m_session.Settings().strTimeZoneError;
    if (!strZoneError.IsEmpty()) fw::ShowNotice(strZoneError.str());
    m_session.Journal().Enable(TRUE);
}

bool CTavrelServiceWork::Reconnect()
{
    if (m_session.Connect()) return true;
    m_session.Handler().Close();
    m_session.Journal().Unplugged();
    return false;
}

bool CTavrelServiceWork::Tick()
{
    m_ullTickStart = sys::GetTickCount64();
    if (m_session.TicksAheadOfTurn()) {
        // As the window's aligned tick: authorized ahead, the blocks at the turn.
        SYSTEMTIME localTime;
        m_session.TickAtTurn(&localTime);
    } else {
        SYSTEMTIME sendTime;
        m_session.Settings().timeZone.GetSendTime(&sendTime);
        m_session.Tick(sendTime);
    }
    return m_session.Handler().GetOpenCount() > 0;
}

DWORD CTavrelServiceWork::MsToNextTick()
{
    const CTavrelSettings& settings = m_session.Settings();
    const DWORD nCycle = settings.nSendDateTimeCycle < static_cast<int>(kMinCycleMs)
                             ? kMinCycleMs
                             : static_cast<DWORD>(settings.nSendDateTimeCycle);
    if (settings.bAlignToSecond) {
        // The next turn of the wall clock's second a cycle on, the block
        // leaving just after it, as with the window's aligned timer.
        const DWORD nWholeSeconds = nCycle < 1000 ? 0 : (nCycle - 1) / 1000;
        // Ticks ahead of the turn fall the session's lead before it.
        const ULONGLONG ullLead = m_session.TicksAheadOfTurn() ? m_session.GetLeadMs() : 0;
        ULONGLONG ullDelay = walltime::DelayToNextTurn(walltime::NowMs() + ullLead);
        if (ullLead) ullDelay -= walltime::kAfterTurnMs;
        return static_cast<DWORD>(ullDelay) + nWholeSeconds * 1000;
    }
    const ULONGLONG ullSpent = sys::GetTickCount64() - m_ullTickStart;
    return ullSpent >= nCycle ? 0 : static_cast<DWORD>(nCycle - ullSpent);
}

CString CTavrelServiceWork::CameraHardwareId() const
{
    const CTavrelSettings& settings = m_session.Settings();
    return CString(L"USBSTOR\\Disk") + IdField(settings.strVID, 8) + IdField(settings.strPID, 16);
}

void CTavrelServiceWork::End()
{
    m_session.Handler().Close();
    m_session.Journal().End();
}
