/*
 * Writes the service's lines to the Windows event log under a registered source. Each journal
 * priority is mapped to an event type and a message id. Start and stop get their own ids. The
 * source handle is opened in the constructor and closed in the destructor. Without a handle, every
 * report is dropped.
 */
#include "fweventlog_win32.h"

#include "dorvevents.h"
#include "fwservice.h"
#include "fwnotice.h"
#include "fwutf8.h"

namespace fw {

namespace {

// The event type and message of a journal priority: errors and warnings as
// such, the rest information.
WORD EventTypeOf(int nPriority)
{
    // Any priority at or below kJournalError is an error. Only exactly kJournalWarning is a
    // warning, and anything else is information.
    if (nPriority <= kJournalError) return EVENTLOG_ERROR_TYPE;
    if (nPriority == kJournalWarning) return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_INFORMATION_TYPE;
}

DWORD EventIdOf(int nPriority)
{
    if (nPriority <= kJournalError) return DORV_EVENT_ERROR;
    if (nPriority == kJournalWarning) return DORV_EVENT_WARNING;
    return DORV_EVENT_INFO;
}

}  // namespace

// If registration fails the handle is null, and Report does nothing.
EventLog::EventLog(const wchar_t* pszSource) : m_hSource(::RegisterEventSourceW(nullptr, pszSource)) {}

EventLog::~EventLog()
{
    if (m_hSource) ::DeregisterEventSource(m_hSource);
}

void EventLog::Report(WORD wType, DWORD dwEventId, const std::wstring* pText)
{
    if (!m_hSource) return;
    // Each event carries exactly one insertion string, so pText must not be null.
    LPCWSTR apszStrings[1] = {pText->c_str()};
    ::ReportEventW(m_hSource, wType, 0, dwEventId, nullptr, 1, 0, apszStrings, nullptr);
}

void EventLog::Write(int nPriority, const std::wstring& text) { Report(EventTypeOf(nPriority), EventIdOf(nPriority), &text); }

void EventLog::Started(const std::wstring& version)
{
    const std::wstring text = L"service started: DORV " + version;
    Report(EVENTLOG_INFORMATION_TYPE, DORV_EVENT_STARTED, &text);
}

void EventLog::Stopped()
{
    const std::wstring text = L"service stopped";
    Report(EVENTLOG_INFORMATION_TYPE, DORV_EVENT_STOPPED, &text);
}

}  // namespace fw
