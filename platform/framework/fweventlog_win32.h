// The service's record in the Application log, source DORV, whose texts
// are the program's message table (dorvevents.mc).
#pragma once

#include <windows.h>

#include <string>

namespace fw {

class EventLog {
public:
    explicit EventLog(const wchar_t* pszSource);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // One line of the run's record or a notice, typed by its journal priority.
    void Write(int nPriority, const std::wstring& text);
    void Started(const std::wstring& version);
    void Stopped();

private:
    void Report(WORD wType, DWORD dwEventId, const std::wstring* pText);

    HANDLE m_hSource;
};

}  // namespace fw
