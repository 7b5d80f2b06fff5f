// One table of awkward setting files, read by our reader on every build and,
// in the Windows build, by the system's own GetPrivateProfileIntW and
// GetPrivateProfileStringW from the same file on disk. Where Wine reads a
// case otherwise, the row says what Wine gives and why we differ; a Windows
// build checks that too, so a change on either side shows up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// The outcome of one read, in the form in which both readers are compared. For a text read, result
// is the returned count and text is the captured buffer. Read fills text only when the count fits
// below the buffer size, or, for a list, up to its double null.
struct Reading {
    DWORD result = 0;      // the integer read, or the characters copied
    std::wstring text;     // the buffer up to and with the list's nulls; empty for integers
};

// The reading that a row expects from the system reader instead of expected, with the reason for
// the difference. Our reader is always held to expected; only the Windows test looks at this.
struct WineReads {
    Reading reading;
    const char* why;
};

// One row: the bytes written to disk, the lookup arguments and what each reader must give. A
// nullptr textDefault makes it an integer read. A null key with a text default makes it a list of
// keys, and a null section as well makes it a list of section names.
struct DiffCase {
    const char* name;
    std::string file;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* textDefault;  // nullptr: an integer read with intDefault
    // Used only when textDefault is nullptr. It is signed so that a negative default can show how
    // it comes back as a DWORD, for example -1 as 0xFFFFFFFF.
    INT intDefault;
    DWORD size;                  // buffer of a text read
    Reading expected;
    // nullopt when the system and our reader are expected to agree.
    std::optional<WineReads> wine;
};

// Shorthands for the two kinds of row.
DiffCase Int(const char* name, std::string file, const wchar_t* key, INT def, DWORD value,
             std::optional<WineReads> wine = std::nullopt)
{
    // Int rows always look in AppConfig, the section Cycle writes. The buffer size of 0 and the
    // empty text are unused, because Read returns before it touches a buffer when textDefault is
    // nullptr.
    return DiffCase{name, std::move(file), L"AppConfig", key, nullptr, def, 0, Reading{value, {}}, std::move(wine)};
}

DiffCase Text(const char* name, std::string file, const wchar_t* section, const wchar_t* key, const wchar_t* def,
              DWORD size, std::wstring expected, std::optional<WineReads> wine = std::nullopt)
{
    // A Text row derives its expected return from the expected text, so "abcde" expects 5, the
    // count without the terminator. Expected text here therefore holds no embedded nulls.
    const DWORD n = static_cast<DWORD>(expected.size());
    return DiffCase{name, std::move(file), section, key, def, 0, size, Reading{n, std::move(expected)},
                    std::move(wine)};
}

DiffCase List(const char* name, std::string file, const wchar_t* section, DWORD size, DWORD result,
              std::wstring expected, std::optional<WineReads> wine = std::nullopt)
{
    // The null key and the empty default send Read into its list branch. The result is passed
    // separately because a list's length and its count differ: "A\0B\0\0" is 5 characters long,
    // but the expected count is 4.
    return DiffCase{name, std::move(file), section, nullptr, L"", 0, size, Reading{result, std::move(expected)},
                    std::move(wine)};
}

// Wraps a value in a one-key AppConfig file with CRLF endings. Cycle("") writes "Cycle=" with an
// empty value, which IntEmptyGivesDefault relies on.
std::string Cycle(const std::string& value) { return "[AppConfig]\r\nCycle=" + value + "\r\n"; }

// 5000 characters, more than the 4096-character buffer of LongValueInTheProgramsBuffer, so that
// read must stop at 4095.
const std::string kLong(5000, 'v');

const std::vector<DiffCase>& Cases()
{
    // A function-local static, so the rows are built once, on the first call, when the suite is
    // instantiated.
    static const std::vector<DiffCase> cases = {
        // Integers: the leading decimal digits.
        Int("IntDigits", Cycle("1000"), L"Cycle", 7, 1000),
        Int("IntJunkAfterDigits", Cycle("500ms"), L"Cycle", 7, 500),
        Int("IntDigitsThenBlank", Cycle("12 34"), L"Cycle", 7, 12),
        Int("IntBlanksAround", Cycle(" \t 42 \t "), L"Cycle", 7, 42),
        Int("IntQuoted", Cycle("\"12\""), L"Cycle", 7, 12),
        Int("IntLeadingZeros", Cycle("007"), L"Cycle", 7, 7),
        Int("IntLetters", Cycle("abc"), L"Cycle", 7, 0),
        Int("IntEmptyGivesDefault", Cycle(""), L"Cycle", 7, 7),
        Int("IntBlankGivesDefault", Cycle("   "), L"Cycle", 7, 7),
        Int("IntMissingKeyGivesDefault", Cycle("1"), L"Other", 1000, 1000),
        Int("IntNegativeDefault", Cycle("1"), L"Other", -1, 0xFFFFFFFFu),
        Int("IntLargest", Cycle("4294967295"), L"Cycle", 7, 0xFFFFFFFFu),
        Int("IntFullWidthDigits", Cycle("\xEF\xBC\x91\xEF\xBC\x92"), L"Cycle", 7, 0),
        Int("IntHexPrefix", Cycle("0x10"), L"Cycle", 7, 0,
            WineReads{{16, {}}, "Wine honours a 0x prefix; we read the leading decimal digit 0"}),
        Int("IntMinus", Cycle("-5"), L"Cycle", 7, 0,
            WineReads{{0xFFFFFFFBu, {}}, "Wine converts a sign; we keep 'does not begin with a digit reads 0'"}),
        Int("IntPlus", Cycle("+5"), L"Cycle", 7, 0,
            WineReads{{5, {}}, "Wine converts a sign; we keep 'does not begin with a digit reads 0'"}),
        Int("IntBeyond32Bits", Cycle("4294967296"), L"Cycle", 7, 0xFFFFFFFFu,
            WineReads{{0, {}}, "Wine wraps past 32 bits; we stop at the largest value"}),
        Int("IntFarBeyond32Bits", Cycle("99999999999999999999"), L"Cycle", 7, 0xFFFFFFFFu,
            WineReads{{1661992959u, {}}, "Wine wraps past 32 bits; we stop at the largest value"}),

        // Names: case, blanks, where sections and keys begin and end.
        Text("NamesIgnoreCase", "[appconfig]\r\nvid=Acme\r\n", L"APPCONFIG", L"VID", L"x", 64, L"Acme"),
        Text("BlanksAroundNamesAndValues", "  [ AppConfig ]  \r\n \t VID  =  A B \t \r\n", L"AppConfig", L"VID",
             L"x", 64, L"A B"),
        Text("BlankInsideKeyName", "[S]\r\nSend Date = 5\r\n", L"S", L"Send Date", L"x", 64, L"5"),
        Text("LookupNamesTrimmed", "[S]\r\nK=v\r\n", L" S ", L" K ", L"x", 64, L"v"),
        Text("JunkAfterSectionHeader", "[S] junk\r\nK=v\r\n", L"S", L"K", L"x", 64, L"v"),
        Text("LfLines", "[S]\nK=v\nL=w\n", L"S", L"L", L"x", 64, L"w"),
        Text("CrLfLines", "[S]\r\nK=v\r\nL=w\r\n", L"S", L"L", L"x", 64, L"w"),
        Text("NoNewlineAtEnd", "[S]\r\nK=last", L"S", L"K", L"x", 64, L"last"),
        Text("KeyBeforeAnySection", "K=1\r\n[S]\r\nJ=2\r\n", L"S", L"K", L"dflt", 64, L"dflt"),
        Text("KeyOfAnotherSection", "[A]\r\nK=1\r\n[B]\r\nJ=2\r\n", L"B", L"K", L"dflt", 64, L"dflt"),
        Text("CommentLine", "[S]\r\n;K=1\r\nK=2\r\n", L"S", L"K", L"x", 64, L"2"),
        Text("LineWithoutEquals", "[S]\r\nK\r\n", L"S", L"K", L"dflt", 64, L"dflt"),
        Text("ValueKeepsLaterEquals", "[S]\r\nK=a=b\r\n", L"S", L"K", L"x", 64, L"a=b"),

        // Missing file parts and empty values.
        Text("MissingSection", "[S]\r\nK=v\r\n", L"T", L"K", L"dflt", 64, L"dflt"),
        Text("MissingKey", "[S]\r\nK=v\r\n", L"S", L"J", L"dflt", 64, L"dflt"),
        Text("EmptyValueIsNotTheDefault", "[S]\r\nK=\r\n", L"S", L"K", L"dflt", 64, L""),
        Text("EmptyFile", "", L"S", L"K", L"dflt", 64, L"dflt"),
        Text("DefaultTrailingBlanksDropped", "[S]\r\n", L"S", L"K", L"dflt  ", 64, L"dflt"),

        // Quotes: one matching pair around the value goes.
        Text("DoubleQuotes", "[S]\r\nK=\"Video Camera\"\r\n", L"S", L"K", L"x", 64, L"Video Camera"),
        Text("SingleQuotes", "[S]\r\nK='v'\r\n", L"S", L"K", L"x", 64, L"v"),
        Text("BlanksInsideQuotesKept", "[S]\r\nK=\" v \"\r\n", L"S", L"K", L"x", 64, L" v "),
        Text("MismatchedQuotesKept", "[S]\r\nK=\"v'\r\n", L"S", L"K", L"x", 64, L"\"v'"),
        Text("LoneQuoteKept", "[S]\r\nK=\"\r\n", L"S", L"K", L"x", 64, L"\""),

        // Duplicates: the first one counts.
        Text("DuplicateKey", "[S]\r\nK=1\r\nK=2\r\n", L"S", L"K", L"x", 64, L"1"),
        Text("DuplicateSectionFirstValue", "[S]\r\nK=1\r\n[s]\r\nK=2\r\n", L"S", L"K", L"x", 64, L"1"),
        Text("DuplicateSectionLaterKey", "[S]\r\nK=1\r\n[S]\r\nJ=2\r\n", L"S", L"J", L"dflt", 64, L"dflt"),

        // Encodings.
        Text("Utf8Bom", "\xEF\xBB\xBF[S]\r\nK=v\r\n", L"S", L"K", L"x", 64, L"v"),
        Text("Utf8BomAndText", "\xEF\xBB\xBF[S]\r\nK=K\xC3\xA4mera\r\n", L"S", L"K", L"x", 64, L"K\u00E4mera"),
        Text("Utf16LeBom", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\xE4\0\r\0\n\0", 22), L"S", L"K", L"x", 64,
             L"\u00E4"),
        Text("Utf8TextWithoutBom", "[S]\r\nK=K\xC3\xA4mera\r\n", L"S", L"K", L"x", 64, L"K\u00E4mera",
             WineReads{{7, L"K\u00C3\u00A4mera"},
                       "without a mark Windows reads the ANSI code page; we read UTF-8, the Linux norm"}),

        // Long values and small buffers: nSize-1 characters, always terminated.
        Text("ExactFit", "[S]\r\nK=abcdef\r\n", L"S", L"K", L"x", 7, L"abcdef"),
        Text("CutToSizeMinusOne", "[S]\r\nK=abcdef\r\n", L"S", L"K", L"x", 6, L"abcde"),
        Text("SizeOne", "[S]\r\nK=abcdef\r\n", L"S", L"K", L"x", 1, L""),
        Text("DefaultCut", "[S]\r\n", L"S", L"K", L"Video Camera", 6, L"Video"),
        Text("LongValueInTheProgramsBuffer", "[S]\r\nK=" + kLong + "\r\n", L"S", L"K", L"x", 4096,
             std::wstring(4095, L'v')),

        // Lists: a null section gives the section names, a null key the keys.
        List("SectionNames", "[A]\r\nk=1\r\n[B]\r\n", nullptr, 64, 4, std::wstring(L"A\0B\0\0", 5)),
        List("KeyNames", "[S]\r\na=1\r\nbb=2\r\n[T]\r\nc=3\r\n", L"S", 64, 5, std::wstring(L"a\0bb\0\0", 6)),
        List("KeyNamesCut", "[S]\r\na=1\r\nbb=2\r\n", L"S", 5, 3, std::wstring(L"a\0b\0\0", 5)),
    };
    return cases;
}

std::filesystem::path CaseFile(const DiffCase& c)
{
    // One file per case: the system may cache a profile by its name.
    const auto dir = std::filesystem::temp_directory_path() / "dorv-profile-diff";
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::string(c.name) + ".ini");
    // Binary mode keeps the CRLF endings and the embedded nulls of the UTF-16 row byte for byte.
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    return path;
}

// Runs one row through either reader with the same buffer handling, so that differences come only
// from the readers themselves.
template <typename IntRead, typename TextRead>
Reading Read(const DiffCase& c, IntRead readInt, TextRead readText)
{
    Reading r;
    if (!c.textDefault) {
        r.result = readInt(c.section, c.key, c.intDefault);
        return r;
    }
    std::vector<wchar_t> buffer(c.size + 8, L'#');
    r.result = readText(c.section, c.key, c.textDefault, buffer.data(), c.size);
    if (c.key) {
        // A count at or past size leaves text empty, so the comparison fails instead of reading
        // beyond what the reader may fill. Example: "abcdef" with size 7 returns 6, which is below
        // 7, and 6 characters are taken.
        if (r.result < c.size) r.text.assign(buffer.data(), r.result);
    } else {
        // A list runs to its two nulls.
        for (size_t i = 0; i + 1 < c.size; ++i) {
            if (buffer[i] == L'\0' && buffer[i + 1] == L'\0') {
                r.text.assign(buffer.data(), i + 2);
                break;
            }
        }
    }
    // Every sentinel from index size onward must still be '#'. Each overwritten slot is reported
    // with its index.
    for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
    return r;
}

// Renders a reading for failure messages: the count, then the text with nulls as \0 and non-ASCII
// characters as '?'.
std::string Show(const Reading& r)
{
    std::string s = std::to_string(r.result) + " \"";
    for (wchar_t ch : r.text) s += ch == 0 ? std::string("\\0") : ch < 0x80 ? std::string(1, char(ch)) : "?";
    return s + "\"";
}

// gtest calls this to print a parameter, so failures name the row instead of dumping the struct's
// bytes.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class ProfileDifferential : public ::testing::TestWithParam<DiffCase> {};

// Runs on every build: our reader must give exactly the row's expected reading, even where the
// wine field is set.
TEST_P(ProfileDifferential, OurReaderReadsAsTheTableSays)
{
    const DiffCase& c = GetParam();
    const auto path = CaseFile(c);
    const std::wstring file = path.wstring();
    const Reading ours = Read(
        c, [&](LPCWSTR s, LPCWSTR k, INT d) { return sysprofile::GetInt(s, k, d, file.c_str()); },
        [&](LPCWSTR s, LPCWSTR k, LPCWSTR d, LPWSTR out, DWORD n) {
            return sysprofile::GetString(s, k, d, out, n, file.c_str());
        });
    // The per-case file is deleted as soon as the read is done, before the results are compared.
    std::filesystem::remove(path);
    EXPECT_EQ(ours.result, c.expected.result) << Show(ours);
    EXPECT_EQ(ours.text, c.expected.text) << Show(ours);
}

#if defined(_WIN32)
// Windows only: the system functions read the same file on disk. They must match the row, or its
// wine reading when one is given.
TEST_P(ProfileDifferential, TheSystemReadsTheSameOrTheRowSaysWhy)
{
    const DiffCase& c = GetParam();
    const auto path = CaseFile(c);
    const std::wstring file = path.wstring();
    const Reading system = Read(
        c, [&](LPCWSTR s, LPCWSTR k, INT d) { return ::GetPrivateProfileIntW(s, k, d, file.c_str()); },
        [&](LPCWSTR s, LPCWSTR k, LPCWSTR d, LPWSTR out, DWORD n) {
            return ::GetPrivateProfileStringW(s, k, d, out, n, file.c_str());
        });
    std::filesystem::remove(path);
    // A row with a wine reading holds the system to that reading; every other row holds it to
    // expected.
    const Reading& expected = c.wine ? c.wine->reading : c.expected;
    EXPECT_EQ(system.result, expected.result) << Show(system);
    EXPECT_EQ(system.text, expected.text) << Show(system);
}
#endif

// Each test is named after its row, so row names must be unique and contain only letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Files, ProfileDifferential, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
