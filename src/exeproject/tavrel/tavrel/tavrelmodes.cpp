#include "tavrelmodes.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "fwnotice.h"
#include "fwutf8.h"
#include "tavrelsendsession.h"
#include "tavrelunits.h"
#include "walltime.h"

namespace {

CTavrelRunMode g_mode;
int g_nExitCode = 0;

// How often --once looks again while it waits for a camera.
constexpr DWORD kRetryMs = 500;

void PrintLine(const CString& strLine)
{
    std::string line = fw::ToUtf8(strLine.str()) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

CString FormatReport(const CTavrelUnitReport& r)
{
    CString str;
    str.Format(L"vendor \"%s\", product \"%s\", revision \"%s\", %s, %s: %s",
               static_cast<LPCTSTR>(r.strVendor), static_cast<LPCTSTR>(r.strProduct),
               static_cast<LPCTSTR>(r.strRevision), static_cast<LPCTSTR>(TavrelSerialText(r.strSerial)),
               static_cast<LPCTSTR>(r.strName), static_cast<LPCTSTR>(r.strVerdict));
    return str;
}

// The settings once, and a TimeZone that cannot be read said at once.
void ReadSettings(CTavrelSendSession& session, CWinApp* pApp)
{
    session.ReadSettings(pApp);
    const CString& strError = session.Settings().strTimeZoneError;
    if (!strError.IsEmpty()) fw::ShowNotice(strError.str());
}

// Sleeps until just after the next turn of the wall clock's second, as the
// aligned timer's ticks fall.
void WaitForTurnOfSecond() { sys::Sleep(static_cast<DWORD>(walltime::DelayToNextTurn(walltime::NowMs()))); }

}  // namespace

void TavrelSetRunMode(const CTavrelRunMode& mode) { g_mode = mode; }
const CTavrelRunMode& TavrelGetRunMode() { return g_mode; }
int TavrelModeExitCode() { return g_nExitCode; }

int TavrelRunList(CWinApp* pApp)
{
    CTavrelSendSession session;
    ReadSettings(session, pApp);
    const CTavrelSettings& settings = session.Settings();
    std::vector<CTavrelUnitReport> reports = ProbeMassStorageUnits(settings.strVID, settings.strPID);
    if (reports.empty()) PrintLine(L"no USB mass-storage unit is attached");
    for (const CTavrelUnitReport& r : reports) PrintLine(FormatReport(r));
    g_nExitCode = 0;
    return g_nExitCode;
}

int TavrelRunOnce(CWinApp* pApp, int nWaitSeconds)
{
    CTavrelSendSession session;
    ReadSettings(session, pApp);
    const CTavrelSettings& settings = session.Settings();
    const ULONGLONG ullDeadline = sys::GetTickCount64() + static_cast<ULONGLONG>(nWaitSeconds) * 1000u;
    bool bOpen = false;
    for (;;) {
        bOpen = session.OpenCameras() != FALSE;
        ULONGLONG ullNow = sys::GetTickCount64();
        if (bOpen || ullNow >= ullDeadline) break;
        sys::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kRetryMs, ullDeadline - ullNow)));
    }

    if (bOpen) {
        // Aligned, the identification and the challenge go ahead of the
        // turn, and only the block at it.
        int nPassed = settings.bAlignToSecond ? session.Authorize() : 0;
        if (settings.bAlignToSecond && nPassed > 0) WaitForTurnOfSecond();
        SYSTEMTIME sendTime;
        settings.timeZone.GetSendTime(&sendTime);
        session.CheckHostClock();
        session.Prepare(sendTime);
        if (!settings.bAlignToSecond) nPassed = session.Authorize();
        if (nPassed == 0) {
            PrintLine(L"Not connected");
            fw::ShowNotice(L"the camera was found but failed its authorization again");
            g_nExitCode = TAVREL_EXIT_FAILED;
            return g_nExitCode;
        }
        if (settings.bAlignToSecond)
            session.SendTogether();
        else
            session.Send();
        const bool bSent = session.GetOutcome() == CTavrelJournal::SUCCEED;
        PrintLine(session.StatusText());
        if (!bSent && !settings.bAllCameras) {
            uint32_t dwError = 0, dwSense = 0;
            session.Handler().GetLastDeviceCodes(&dwError, &dwSense);
            CString strWhy = TavrelCommandFailureText(dwError, dwSense);
            fw::ShowNotice((CString(L"the camera did not take the date and time") +
                            (strWhy.IsEmpty() ? CString() : CString(L": ") + strWhy))
                               .str());
        }
        g_nExitCode = bSent ? TAVREL_EXIT_SENT : TAVREL_EXIT_FAILED;
        return g_nExitCode;
    }

    PrintLine(L"Not connected");
    session.Handler().Close();
    // Why: the units whose ids match tell it.
    const CTavrelUnitReport* pNoAccess = nullptr;
    const CTavrelUnitReport* pRejected = nullptr;
    std::vector<CTavrelUnitReport> reports = ProbeMassStorageUnits(settings.strVID, settings.strPID);
    for (const CTavrelUnitReport& r : reports) {
        if (r.nVerdict == CTavrelUnitReport::NO_ACCESS && !pNoAccess) pNoAccess = &r;
        if ((r.nVerdict == CTavrelUnitReport::NOT_IDENTIFIED || r.nVerdict == CTavrelUnitReport::FAILED_CHALLENGE ||
             r.nVerdict == CTavrelUnitReport::CAMERA_INTERNAL) &&
            !pRejected)
            pRejected = &r;
    }
    CString strWhy;
    if (pNoAccess) {
        strWhy.Format(L"cannot open %s: %s", static_cast<LPCTSTR>(pNoAccess->strName),
                      static_cast<LPCTSTR>(pNoAccess->strVerdict));
        g_nExitCode = TAVREL_EXIT_NO_ACCESS;
    } else if (pRejected) {
        strWhy.Format(L"%s: %s", static_cast<LPCTSTR>(pRejected->strName), static_cast<LPCTSTR>(pRejected->strVerdict));
        g_nExitCode = TAVREL_EXIT_FAILED;
    } else {
        strWhy.Format(L"no camera found (VID \"%s\", PID \"%s\"); dorv --list shows the attached units",
                      static_cast<LPCTSTR>(settings.strVID), static_cast<LPCTSTR>(settings.strPID));
        g_nExitCode = TAVREL_EXIT_NO_CAMERA;
    }
    fw::ShowNotice(strWhy.str());
    return g_nExitCode;
}
