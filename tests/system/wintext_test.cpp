/*
 * Tests wintext's case-insensitive name comparison. It folds one UTF-16 unit onto one unit for
 * letters in Latin-1, Latin Extended-A, Cyrillic, Greek and full-width forms, and leaves signs and
 * punctuation unchanged. The same case table is checked once plainly and again under each locale
 * from a short list that the host accepts. A last test covers prefix matching and ASCII-only
 * lowering.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "wintext.h"

namespace {

struct NameCase {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
};

// Each row holds two names and whether they must match. [ against { and @ against ` differ only in
// the ASCII case bit, so they show that non-letters are not folded. Sharp s against SS shows that
// no unit expands into two.
const NameCase kNameCases[] = {
    {L"Hid.dll", L"HID.DLL", true},
    {L"\\\\?\\USBSTOR#Disk", L"\\\\?\\usbstor#disk", true},
    {L"[", L"{", false},  // only letters fold
    {L"@", L"`", false},
    {L"K\u00E4mera", L"K\u00C4MERA", true},  // Latin-1
    {L"\u00FF", L"\u0178", true},
    {L"\u0142\u00F3d\u017A", L"\u0141\u00D3D\u0179", true},  // Latin Extended-A
    {L"\u0441\u0435\u043A\u0446\u0438\u044F", L"\u0421\u0415\u041A\u0426\u0418\u042F", true},  // Cyrillic
    {L"\u0451", L"\u0401", true},
    {L"\u03B1\u03AC", L"\u0391\u0386", true},  // Greek
    {L"\uFF41", L"\uFF21", true},              // full width
    {L"\u00DF", L"SS", false},                 // one unit for one unit: no expansion
    {L"\u00F7", L"\u00D7", false},             // signs are no letters
    {L"abc", L"ab", false},
    {L"", L"", true},
};

TEST(WinText, NamesCompareOneUnitAtATimeWithoutCase)
{
    for (const auto& c : kNameCases)
        EXPECT_EQ(wintext::SameNoCase(c.a, c.b), c.same) << testing::PrintToString(std::wstring(c.a));
}

// The user's locale must not change what names match.
TEST(WinText, TheLocaleDoesNotChangeTheRule)
{
    // The locale name is copied into a std::string because the pointer from setlocale can be
    // overwritten by the next setlocale call. It is restored at the end.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"C", "C.UTF-8", "tr_TR.UTF-8"}) {
        // Locales the host lacks are skipped, so the test still runs where only some of them
        // exist.
        if (!std::setlocale(LC_CTYPE, locale)) continue;
        for (const auto& c : kNameCases)
            EXPECT_EQ(wintext::SameNoCase(c.a, c.b), c.same)
                << locale << " " << testing::PrintToString(std::wstring(c.a));
        // A Turkish-aware fold could map i onto the dotted capital I. The rule must keep them
        // distinct under every locale tried.
        EXPECT_FALSE(wintext::SameNoCase(L"i", L"\u0130")) << locale;
    }
    std::setlocale(LC_CTYPE, before.c_str());
}

TEST(WinText, PrefixesAndLowerAscii)
{
    EXPECT_TRUE(wintext::StartsWithNoCase(L"\\\\.\\PHYSICALDRIVE1", L"\\\\.\\PhysicalDrive"));
    // A text shorter than the prefix never starts with it.
    EXPECT_FALSE(wintext::StartsWithNoCase(L"\\\\.\\Phys", L"\\\\.\\PhysicalDrive"));
    // Only A to Z are lowered, so the capital a-umlaut stays as it is.
    EXPECT_EQ(wintext::LowerAscii(L"USBSTOR#Disk&Ven_\u00C4"), L"usbstor#disk&ven_\u00C4");
}

}  // namespace
