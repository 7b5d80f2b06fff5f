#include "tavreljournal.h"

#include <algorithm>

#include "fwui.h"
#include "sys.h"

namespace {

CString Milliseconds(long long llMicroseconds)
{
    CString str;
    str.Format(L"%lld.%03lld ms", llMicroseconds / 1000, llMicroseconds % 1000);
    return str;
}

}  // namespace

CString DescribeClockSource()
{
    const sys::Backend::ClockReport clock = sys::Current().QueryClock();
    CString str(L"the computer's clock, ");
    switch (clock.state) {
    case sys::Backend::ClockSync::Synchronized:
        str += L"synchronized";
        if (clock.estErrorUs >= 0 && clock.maxErrorUs >= 0)
            str += CString(L" (estimated error ") + Milliseconds(clock.estErrorUs) + L", maximum error " +
                   Milliseconds(clock.maxErrorUs) + L")";
        break;
    case sys::Backend::ClockSync::Unsynchronized: str += L"not synchronized"; break;
    case sys::Backend::ClockSync::Unanswered:
        str += CString(L"whose synchronization cannot be asked (") + CString(clock.why) + L")";
        break;
    case sys::Backend::ClockSync::Unknown: str += L"whose synchronization the system does not tell"; break;
    }
    return str;
}

void CTavrelJournal::Write(int nPriority, const CString& strText)
{
    if (!m_bOn || fw::WriteRecordLine(nPriority, strText.str())) return;
    // Nobody reads the output any more: the record stops, the camera is still set.
    m_bOn = FALSE;
    fw::WriteNoticeToStandardError(L"standard output could not be written: the record stops");
}

void CTavrelJournal::Connected(const std::vector<CString>& arrCameras)
{
    for (const CString& strCamera : m_arrCameras)
        if (std::find(arrCameras.begin(), arrCameras.end(), strCamera) == arrCameras.end())
            Write(fw::kJournalNotice, CString(L"gone: the camera ") + strCamera);
    for (const CString& strCamera : arrCameras)
        if (std::find(m_arrCameras.begin(), m_arrCameras.end(), strCamera) == m_arrCameras.end())
            Write(fw::kJournalInfo, CString(L"connected to the camera ") + strCamera);
    m_arrCameras = arrCameras;
}

void CTavrelJournal::Tick(Outcome nOutcome, const CString& strStatus)
{
    if (nOutcome == m_nLast) return;
    const Outcome nBefore = m_nLast;
    m_nLast = nOutcome;
    switch (nOutcome) {
    case SUCCEED:
        if (!m_bSucceeded)
            Write(fw::kJournalNotice, CString(L"the camera's clock is set: ") + strStatus + L"; source: " + DescribeClockSource());
        else
            Write(fw::kJournalInfo, CString(L"the camera accepts the date and time again: ") + strStatus);
        m_bSucceeded = TRUE;
        break;
    case FAILED: Write(fw::kJournalWarning, CString(L"the camera refused the date and time: ") + strStatus); break;
    case NOT_CONNECTED:
        Write(fw::kJournalWarning, nBefore == NONE ? CString(L"Not connected: no camera is open")
                                                   : CString(L"Not connected: the camera is open no longer"));
        break;
    case NONE: break;
    }
}

void CTavrelJournal::Unplugged()
{
    for (const CString& strCamera : m_arrCameras) Write(fw::kJournalNotice, CString(L"unplugged: the camera ") + strCamera);
    m_arrCameras.clear();
}

void CTavrelJournal::End() { Write(fw::kJournalInfo, L"ends"); }
