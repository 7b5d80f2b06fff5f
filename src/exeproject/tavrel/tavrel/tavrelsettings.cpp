/*
 * Reads the program's settings from the application profile through one key table that holds each
 * key's section, name and default. It parses the TimeZone text into local, UTC or a fixed offset,
 * and turns that choice into the date and time to send. CTavrelSettings::Read looks up every key
 * by name in TavrelSettingKeys, so a key must be listed there before Read asks for it.
 * CheckHostClockOnce depends on a flag owned by the caller, so each owner asks the backend about
 * clock synchronization once.
 */
#include "tavrelsettings.h"

#include <cwchar>
#include <string>

#include "civiltime.h"
#include "fwui.h"
#include "wintext.h"

namespace {

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

// Strips only spaces and tabs from both ends. Null gives an empty string, and so does an all-blank
// value, which Parse then treats as local.
std::wstring Trimmed(const wchar_t* psz)
{
    std::wstring s = psz ? psz : L"";
    size_t b = s.find_first_not_of(L" \t");
    if (b == std::wstring::npos) return std::wstring();
    size_t e = s.find_last_not_of(L" \t");
    return s.substr(b, e - b + 1);
}

// A linear search by exact, case-sensitive key name; returns nullptr when the name is not in the
// table.
const CTavrelSettingKey* FindKey(const wchar_t* pszKey)
{
    for (const CTavrelSettingKey& key : TavrelSettingKeys())
        if (std::wcscmp(key.pszKey, pszKey) == 0) return &key;
    return nullptr;
}

CString ReadString(CWinApp* pApp, const wchar_t* pszKey)
{
    const CTavrelSettingKey* pKey = FindKey(pszKey);
    // The entry found is used without a check, so every name passed here or to ReadInt must appear
    // in TavrelSettingKeys.
    return pApp->GetProfileString(pKey->pszSection, pKey->pszKey, pKey->pszDefault);
}

int ReadInt(CWinApp* pApp, const wchar_t* pszKey)
{
    const CTavrelSettingKey* pKey = FindKey(pszKey);
    // The default is stored as text and wcstol turns it into the int fallback, e.g. "1000" gives
    // 1000 and "0" gives 0.
    return static_cast<int>(pApp->GetProfileInt(pKey->pszSection, pKey->pszKey, std::wcstol(pKey->pszDefault, nullptr, 10)));
}

}  // namespace

const std::vector<CTavrelSettingKey>& TavrelSettingKeys()
{
    // Built once, on the first call, and shared by every later caller.
    static const std::vector<CTavrelSettingKey> s_keys = {
        {L"AppConfig", L"Show", L"1"},
        {L"AppConfig", L"SendDateTimeCycle", L"1000"},
        {L"AppConfig", L"PID", L"Video Camera"},
        {L"AppConfig", L"VID", L"DORV"},
        {L"AppConfig", L"AlignToSecond", L"0"},
        {L"AppConfig", L"TimeZone", L"local"},
        {L"AppConfig", L"AllCameras", L"0"},
        // Read by the USB library itself; no code is built in.
        {L"UsbLib", L"AccessCode", L""},
    };
    return s_keys;
}

BOOL CTimeZoneSetting::Parse(const wchar_t* pszValue)
{
    std::wstring s = Trimmed(pszValue);
    if (s.empty() || wintext::SameNoCase(s, L"local")) {
        nKind = LOCAL;
        nOffsetMinutes = 0;
        return TRUE;
    }
    if (wintext::SameNoCase(s, L"UTC")) {
        nKind = UTC;
        nOffsetMinutes = 0;
        return TRUE;
    }
    // Exactly six characters: a sign, two digits, a colon and two digits, as in "+05:30".
    if (s.size() != 6 || (s[0] != L'+' && s[0] != L'-') || !IsDigit(s[1]) || !IsDigit(s[2]) || s[3] != L':' ||
        !IsDigit(s[4]) || !IsDigit(s[5]))
        return FALSE;
    int nHours = (s[1] - L'0') * 10 + (s[2] - L'0');
    int nMinutes = (s[4] - L'0') * 10 + (s[5] - L'0');
    // The zones in use lie between -12:00 and +14:00.
    if (nMinutes > 59 || nHours * 60 + nMinutes > 14 * 60) return FALSE;
    nKind = FIXED;
    // For example, "+05:30" gives 330 and "-03:00" gives -180.
    nOffsetMinutes = (s[0] == L'-' ? -1 : 1) * (nHours * 60 + nMinutes);
    return TRUE;
}

void GetShiftedSystemTime(int nOffsetMinutes, SYSTEMTIME* pTime)
{
    FILETIME ft{};
    sys::GetSystemTimePreciseAsFileTime(&ft);
    const uint64_t nUnits = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Milliseconds since 1970, then the offset.
    const int64_t nMs = static_cast<int64_t>(nUnits / 10000u) - 11644473600000LL + int64_t{nOffsetMinutes} * 60000;
    *pTime = sys::civil::FromMs(nMs);
}

void CTimeZoneSetting::GetSendTime(SYSTEMTIME* pTime) const
{
    // UTC is the shifted time with an offset of 0; only LOCAL asks the system for local time.
    if (nKind == LOCAL)
        sys::GetLocalTime(pTime);
    else
        GetShiftedSystemTime(nKind == FIXED ? nOffsetMinutes : 0, pTime);
}

void CTavrelSettings::Read(CWinApp* pApp)
{
    nShow = ReadInt(pApp, L"Show");
    nSendDateTimeCycle = ReadInt(pApp, L"SendDateTimeCycle");
    strPID = ReadString(pApp, L"PID");
    strVID = ReadString(pApp, L"VID");
    bAlignToSecond = ReadInt(pApp, L"AlignToSecond") != 0;
    CString strZone = ReadString(pApp, L"TimeZone");
    // Both fields are reset first because Parse leaves the setting untouched on failure, so an
    // unreadable TimeZone falls back to the fresh LOCAL default.
    strTimeZoneError.Empty();
    timeZone = CTimeZoneSetting();
    if (!timeZone.Parse(strZone))
        strTimeZoneError.Format(_T("TimeZone=%s cannot be read (use local, UTC, +HH:MM or -HH:MM); local time is sent"),
                                static_cast<LPCTSTR>(strZone));
    bAllCameras = ReadInt(pApp, L"AllCameras") != 0;
}

void CheckHostClockOnce(BOOL& bChecked)
{
    if (bChecked) return;
    // The flag is set before the query, so later calls return at once even when the query could
    // not be answered.
    bChecked = TRUE;
    const sys::Backend::ClockReport clock = sys::Current().QueryClock();
    if (clock.state == sys::Backend::ClockSync::Unsynchronized)
        fw::ShowNotice(L"the computer's clock is not synchronized: the camera gets the computer's own clock as it is");
    else if (clock.state == sys::Backend::ClockSync::Unanswered)
        fw::ShowNotice(L"whether the computer's clock is synchronized cannot be asked (" + clock.why +
                       L"): the camera gets the computer's own clock as it is");
}
