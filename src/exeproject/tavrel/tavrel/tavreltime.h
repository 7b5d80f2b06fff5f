// Settings beyond the original four ([AppConfig] AlignToSecond, TimeZone,
// AllCameras) and the time they make the program send. Each is off when its
// key is missing.
#pragma once

#include "afxwin.h"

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

struct CTavrelExtraSettings {
    BOOL bAlignToSecond = FALSE;
    BOOL bAllCameras = FALSE;
    CTimeZoneSetting timeZone;
    CString strTimeZoneError;  // the message for a TimeZone value that cannot be read; empty when none

    // Read after the original four, through the application's profile.
    void Read(CWinApp* pApp);
};

// UTC from the system's wall clock, shifted by nOffsetMinutes.
void GetShiftedSystemTime(int nOffsetMinutes, SYSTEMTIME* pTime);

// Asks the system once (bChecked then TRUE) whether the computer's clock is
// kept synchronized, and says so through the notice channel when it is not.
void CheckHostClockOnce(BOOL& bChecked);
