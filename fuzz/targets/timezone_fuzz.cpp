// The TimeZone setting with any text. A value is taken whole or not at all:
// a refused one leaves the setting as it was, a taken one is a zone the
// program can send in (at most 14 hours from UTC), reads back the same from
// its own spelling, and gives a valid date and time.
#include <cstdio>
#include <string>

#include "fuzzinput.h"
#include "tavrelsettings.h"

namespace {

std::wstring Spelling(const CTimeZoneSetting& zone)
{
    if (zone.nKind == CTimeZoneSetting::LOCAL) return L"local";
    if (zone.nKind == CTimeZoneSetting::UTC) return L"UTC";
    const int n = zone.nOffsetMinutes < 0 ? -zone.nOffsetMinutes : zone.nOffsetMinutes;
    wchar_t text[16];
    std::swprintf(text, 16, L"%lc%02d:%02d", zone.nOffsetMinutes < 0 ? L'-' : L'+', n / 60, n % 60);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const std::wstring value = in.WideUnits(40);

    CTimeZoneSetting zone;
    zone.nKind = CTimeZoneSetting::FIXED;
    zone.nOffsetMinutes = 12345;  // no zone has it: a refused value must leave it
    if (!zone.Parse(value.c_str())) {
        FUZZ_CHECK(zone.nKind == CTimeZoneSetting::FIXED && zone.nOffsetMinutes == 12345);
        return 0;
    }
    FUZZ_CHECK(zone.nKind == CTimeZoneSetting::LOCAL || zone.nKind == CTimeZoneSetting::UTC ||
               zone.nKind == CTimeZoneSetting::FIXED);
    FUZZ_CHECK(zone.nOffsetMinutes >= -14 * 60 && zone.nOffsetMinutes <= 14 * 60);
    if (zone.nKind != CTimeZoneSetting::FIXED) FUZZ_CHECK(zone.nOffsetMinutes == 0);

    CTimeZoneSetting again;
    FUZZ_CHECK(again.Parse(Spelling(zone).c_str()));
    FUZZ_CHECK(again.nKind == zone.nKind && again.nOffsetMinutes == zone.nOffsetMinutes);

    SYSTEMTIME t {};
    zone.GetSendTime(&t);
    FUZZ_CHECK(t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31);
    FUZZ_CHECK(t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000);
    return 0;
}
