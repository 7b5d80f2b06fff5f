// The program's settings: every key with its default in one table, the
// record a run reads from it once, and the time the settings make the
// program send.
#pragma once

#include <vector>

#include "afxwin.h"

struct CTavrelSettingKey {
    const wchar_t* pszSection;
    const wchar_t* pszKey;
    const wchar_t* pszDefault;  // what applies when the key is missing
};

// Every key of the setting file, in the order the manual lists them. The
// keys beyond the four basic ones (Show, SendDateTimeCycle, PID, VID) are
// off by default.
const std::vector<CTavrelSettingKey>& TavrelSettingKeys();

// Which clock the date-and-time block carries.
struct CTimeZoneSetting {
    enum Kind { LOCAL, UTC, FIXED };
    Kind nKind = LOCAL;
    int nOffsetMinutes = 0;  // FIXED: east of UTC positive

    // Empty or "local", "UTC", "+HH:MM" or "-HH:MM" (up to 14:00), blanks
    // and case aside; FALSE (setting untouched) for anything else.
    BOOL Parse(const wchar_t* pszValue);
    // The date and time to send now under this setting.
    void GetSendTime(SYSTEMTIME* pTime) const;
};

// One run's settings, read once from the table's keys.
struct CTavrelSettings {
    int nShow = 1;
    int nSendDateTimeCycle = 1000;
    CString strPID, strVID;
    BOOL bAlignToSecond = FALSE;
    BOOL bAllCameras = FALSE;
    CTimeZoneSetting timeZone;
    CString strTimeZoneError;  // the message for a TimeZone value that cannot be read; empty when none

    // Through the application's profile; a missing key takes its default.
    void Read(CWinApp* pApp);
};

// UTC from the system's wall clock, shifted by nOffsetMinutes.
void GetShiftedSystemTime(int nOffsetMinutes, SYSTEMTIME* pTime);

// Asks the system once (bChecked then TRUE) whether the computer's clock is
// kept synchronized, and says so through the notice channel when it is not.
void CheckHostClockOnce(BOOL& bChecked);
