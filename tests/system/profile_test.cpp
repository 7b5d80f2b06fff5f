/*
 * Checks the reader's in-memory entry points, GetStringFromBytes and GetIntFromBytes, against
 * tables of parsing rules, buffer limits and list reads. Each read uses a sentinel-guarded buffer,
 * and random junk is thrown at the same calls. A second group goes through the file entry points
 * GetInt, GetString and Inspect on real files: missing files, folders, a null name and names that
 * are not UTF-8. On POSIX builds it also covers named pipes, devices, oversized files and how
 * often a file is actually read. The error out-parameter is checked next to each result, and
 * refused files must fall back to the caller's default.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "profile.h"

namespace {

// One string-read row. A null section asks for the section names and a null key for the keys of
// the section; the expected text then holds the list with its nulls.
struct StringCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: the file does not exist
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* def;
    DWORD size;
    std::wstring expected;  // may hold embedded nulls for lists
    DWORD expectedReturn;
    // The code the call stores through its error pointer: 0 for a clean read, ERROR_MORE_DATA for
    // a cut, ERROR_FILE_NOT_FOUND for a missing file.
    DWORD expectedError;
};

// A literal's bytes, embedded nulls included, without its terminator.
template <size_t N>
std::string Bytes(const char (&literal)[N])
{
    // N counts the literal's terminator, so N - 1 keeps every byte before it, including embedded
    // nulls. Building the string from a const char* would stop at the first null, which would
    // break the UTF-16 row.
    return std::string(literal, N - 1);
}

// A shared LF-ended file. Rows read its keys, or look for keys and sections it lacks to reach the
// default.
const std::string kApp = "[AppConfig]\nShow=0\nSendDateTimeCycle=500\nPID=Pen Cam\nVID=DORV\n";

// The expected return is the count written without the final terminator: 7 for "Pen Cam". A cut
// keeps size-1 characters and reports ERROR_MORE_DATA, so "abcdef" with size 6 gives "abcde" and
// 5. A list's return is its length minus the last null, so "A\0B\0\0" is 5 long and returns 4.
const StringCase kStringCases[] = {
    {"PlainValue", kApp, L"AppConfig", L"PID", L"x", 64, L"Pen Cam", 7, 0},
    {"NamesIgnoreCase", "[appconfig]\nvid=Acme\n", L"APPCONFIG", L"Vid", L"x", 64, L"Acme", 4, 0},
    {"NamesIgnoreCaseBeyondAscii", "[Kamera]\n\xC3\xA4nderung=1\n", L"KAMERA", L"\u00C4NDERUNG", L"x", 64, L"1", 1, 0},
    {"BlanksAroundNamesAndValues", "  [ AppConfig ]  \n \t VID   =   A B \t \n", L"AppConfig", L"VID", L"x", 64,
     L"A B", 3, 0},
    {"DoubleQuotesRemoved", "[S]\nK=\"Video Camera\"\n", L"S", L"K", L"x", 64, L"Video Camera", 12, 0},
    {"SingleQuotesRemoved", "[S]\nK='v'\n", L"S", L"K", L"x", 64, L"v", 1, 0},
    {"BlanksInsideQuotesKept", "[S]\nK=\" v \"\n", L"S", L"K", L"x", 64, L" v ", 3, 0},
    {"MismatchedQuotesKept", "[S]\nK=\"v'\n", L"S", L"K", L"x", 64, L"\"v'", 3, 0},
    {"LoneQuoteKept", "[S]\nK=\"\n", L"S", L"K", L"x", 64, L"\"", 1, 0},
    {"OnlyOnePairRemoved", "[S]\nK=\"\"v\"\"\n", L"S", L"K", L"x", 64, L"\"v\"", 3, 0},
    {"EmptyValueIsNotTheDefault", "[S]\nK=\n", L"S", L"K", L"dflt", 64, L"", 0, 0},
    {"MissingKeyGivesDefault", kApp, L"AppConfig", L"Nope", L"dflt", 64, L"dflt", 4, 0},
    {"MissingSectionGivesDefault", kApp, L"Other", L"PID", L"dflt", 64, L"dflt", 4, 0},
    {"MissingFileGivesDefault", std::nullopt, L"AppConfig", L"PID", L"Video Camera", 4096, L"Video Camera", 12,
     ERROR_FILE_NOT_FOUND},
    {"KeyOfAnotherSectionNotSeen", "[A]\nK=1\n[B]\nJ=2\n", L"B", L"K", L"dflt", 64, L"dflt", 4, 0},
    {"FirstKeyWins", "[S]\nK=1\nK=2\n", L"S", L"K", L"x", 64, L"1", 1, 0},
    {"FirstSectionWins", "[S]\nK=1\n[s]\nK=2\n", L"S", L"K", L"x", 64, L"1", 1, 0},
    {"CommentLineCarriesNoKey", "[S]\n;K=1\nK=2\n", L"S", L"K", L"x", 64, L"2", 1, 0},
    {"LineWithoutEqualsCarriesNoKey", "[S]\nK\n", L"S", L"K", L"dflt", 64, L"dflt", 4, 0},
    {"KeysBeforeAnySectionIgnored", "K=1\n[S]\nJ=2\n", L"S", L"K", L"dflt", 64, L"dflt", 4, 0},
    {"ValueKeepsLaterEquals", "[S]\nK=a=b\n", L"S", L"K", L"x", 64, L"a=b", 3, 0},
    {"CrLfLines", "[S]\r\nK=v\r\nL=w\r\n", L"S", L"K", L"x", 64, L"v", 1, 0},
    {"CrOnlyLines", "[S]\rK=v\rL=w\r", L"S", L"L", L"x", 64, L"w", 1, 0},
    {"NoNewlineAtEnd", "[S]\nK=last", L"S", L"K", L"x", 64, L"last", 4, 0},
    {"Utf8BomTolerated", "\xEF\xBB\xBF[S]\nK=v\n", L"S", L"K", L"x", 64, L"v", 1, 0},
    {"Utf8Value", "[S]\nK=K\xC3\xA4mera\n", L"S", L"K", L"x", 64, L"K\u00E4mera", 6, 0},
    {"Utf16LeFile", Bytes("\xFF\xFE[\0S\0]\0\n\0K\0=\0\xE4\0\n\0"), L"S", L"K", L"x", 64, L"\u00E4", 1, 0},
    {"InvalidBytesDoNotStopTheRead", "[S]\nJ=\xFF\xFE\x80\nK=v\n", L"S", L"K", L"x", 64, L"v", 1, 0},
    {"UnclosedHeaderStartsNoSection", "[T]\n[S\nK=v\n", L"S", L"K", L"x", 64, L"x", 1, 0},
    {"UnclosedHeaderLeavesKeysInPreviousSection", "[T]\n[S\nK=v\n", L"T", L"K", L"x", 64, L"v", 1, 0},
    {"SectionNameRunsToLastBracket", "[a]b] junk\nK=v\n", L"a]b", L"K", L"x", 64, L"v", 1, 0},
    {"SectionNamedInLookupWithBlanks", "[S]\nK=v\n", L" S ", L" K ", L"x", 64, L"v", 1, 0},

    // Buffer limits: at most nSize-1 characters, always terminated.
    {"ExactFit", "[S]\nK=abcdef\n", L"S", L"K", L"x", 7, L"abcdef", 6, 0},
    {"CutToSizeMinusOne", "[S]\nK=abcdef\n", L"S", L"K", L"x", 6, L"abcde", 5, ERROR_MORE_DATA},
    {"CutHard", "[S]\nK=abcdef\n", L"S", L"K", L"x", 4, L"abc", 3, ERROR_MORE_DATA},
    {"SizeOneGivesEmpty", "[S]\nK=abcdef\n", L"S", L"K", L"x", 1, L"", 0, ERROR_MORE_DATA},
    {"DefaultIsCutToo", std::nullopt, L"S", L"K", L"Video Camera", 6, L"Video", 5, ERROR_MORE_DATA},

    // The default's trailing blanks are dropped; a null default reads "".
    {"DefaultTrailingBlanksDropped", kApp, L"S", L"K", L"dflt   ", 64, L"dflt", 4, 0},
    {"DefaultLeadingBlanksKept", kApp, L"S", L"K", L"  dflt", 64, L"  dflt", 6, 0},
    {"NullDefaultIsEmpty", kApp, L"S", L"K", nullptr, 64, L"", 0, 0},

    // Null section: the section names; null key: the keys of the section.
    {"SectionNames", "[A]\nk=1\n[B]\n", nullptr, nullptr, L"x", 64, std::wstring(L"A\0B\0\0", 5), 4, 0},
    {"KeyNames", "[S]\na=1\nbb=2\n[T]\nc=3\n", L"S", nullptr, L"x", 64, std::wstring(L"a\0bb\0\0", 6), 5, 0},
    {"KeyNamesListCut", "[S]\na=1\nbb=2\n", L"S", nullptr, L"x", 5, std::wstring(L"a\0b\0\0", 5), 3,
     ERROR_MORE_DATA},
    {"KeyNamesListCutAtBoundary", "[S]\nab=1\ncd=2\n", L"S", nullptr, L"x", 5, std::wstring(L"ab\0\0\0", 5), 3,
     ERROR_MORE_DATA},
    {"KeyNamesListFullWhenNextComes", "[S]\nabc=1\nd=2\n", L"S", nullptr, L"x", 5, std::wstring(L"abc\0\0", 5), 3,
     ERROR_MORE_DATA},
    {"KeyNamesOfMissingSectionGiveDefault", "[S]\na=1\n", L"T", nullptr, L"x", 64, std::wstring(L"x\0", 2), 1, 0},
    {"SectionNamesOfMissingFile", std::nullopt, nullptr, nullptr, L"x", 64, std::wstring(L"\0\0", 2), 0,
     ERROR_FILE_NOT_FOUND},
};

class ProfileString : public ::testing::TestWithParam<StringCase> {};

TEST_P(ProfileString, ReadsAsWindowsDoes)
{
    const StringCase& c = GetParam();
    std::string_view view;
    // With no file the view stays empty, and nullptr is passed instead of its address; nullptr is
    // what stands for a missing file.
    if (c.file) view = *c.file;
    // Sentinels past nSize catch writes beyond the caller's buffer.
    std::vector<wchar_t> buffer(c.size + 8, L'#');
    // An arbitrary seed value, so a call that never writes the error fails the comparison against
    // 0.
    DWORD error = 12345;
    const DWORD n = sysprofile::GetStringFromBytes(c.file ? &view : nullptr, c.section, c.key, c.def, buffer.data(),
                                                   c.size, &error);
    EXPECT_EQ(n, c.expectedReturn);
    EXPECT_EQ(error, c.expectedError);
    // Compares exactly expected.size() characters, so the embedded nulls of a list are checked
    // too.
    EXPECT_EQ(std::wstring(buffer.data(), c.expected.size()), c.expected);
    // Only a single-value read needs its terminator checked here; a list's expected text already
    // ends in its double null.
    if (c.section && c.key) {
        EXPECT_EQ(buffer[c.expected.size()], L'\0');
    }
    // Each of the eight sentinels past size must still read '#'.
    for (size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << "overrun at " << i;
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileString, ::testing::ValuesIn(kStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntCase {
    const char* name;
    std::optional<std::string> value;  // nullopt: key absent
    INT def;
    UINT expected;
};

// A present value without a leading digit reads 0, as "-5" does, rather than the default. Only an
// empty or absent value gives the default.
const IntCase kIntCases[] = {
    {"Digits", "1000", 7, 1000},
    {"LeadingDigitsOnly", "500ms", 7, 500},
    {"LeadingZeros", "007", 7, 7},
    {"Blanks", "  42  ", 7, 42},
    {"Quoted", "\"12\"", 7, 12},
    {"Letters", "abc", 7, 0},
    {"MinusSign", "-5", 7, 0},
    {"PlusSign", "+5", 7, 0},
    {"HexPrefixReadsLeadingZero", "0x10", 7, 0},
    {"EmptyValueGivesDefault", "", 7, 7},
    {"MissingKeyGivesDefault", std::nullopt, 1000, 1000},
    {"NegativeDefaultPassesThrough", std::nullopt, -1, 0xFFFFFFFFu},
    {"LargestValue", "4294967295", 7, 4294967295u},
    {"TooLargeSaturates", "4294967296", 7, 0xFFFFFFFFu},
    {"FarTooLargeSaturates", "999999999999999999999999999999", 7, 0xFFFFFFFFu},
};

class ProfileInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ProfileInt, ReadsLeadingDecimalDigits)
{
    const IntCase& c = GetParam();
    // A nullopt value writes just the section header, so the key is absent.
    const std::string file = "[AppConfig]\n" + (c.value ? "Cycle=" + *c.value + "\n" : std::string());
    const std::string_view view(file);
    // The key is looked up as "cycle" against "Cycle", so each row also exercises case-insensitive
    // key names.
    EXPECT_EQ(sysprofile::GetIntFromBytes(&view, L"AppConfig", L"cycle", c.def), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileInt, ::testing::ValuesIn(kIntCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A null file, a missing section, a null section or a null key each give the default 3. The last
// call shows that lowercase names still find the 5.
TEST(ProfileIntMissing, FileSectionOrNullNamesGiveDefault)
{
    const std::string_view view("[S]\nK=5\n");
    EXPECT_EQ(sysprofile::GetIntFromBytes(nullptr, L"S", L"K", 3), 3u);
    EXPECT_EQ(sysprofile::GetIntFromBytes(&view, L"T", L"K", 3), 3u);
    EXPECT_EQ(sysprofile::GetIntFromBytes(&view, nullptr, L"K", 3), 3u);
    EXPECT_EQ(sysprofile::GetIntFromBytes(&view, L"S", nullptr, 3), 3u);
    EXPECT_EQ(sysprofile::GetIntFromBytes(&view, L"s", L"k", 3), 5u);
}

// Neither a null buffer nor a zero size may be written to. Each returns 0, and the single
// character keeps its '#'.
TEST(ProfileString, NullOrEmptyBufferWritesNothing)
{
    const std::string_view view("[S]\nK=v\n");
    EXPECT_EQ(sysprofile::GetStringFromBytes(&view, L"S", L"K", L"x", nullptr, 10), 0u);
    wchar_t one = L'#';
    EXPECT_EQ(sysprofile::GetStringFromBytes(&view, L"S", L"K", L"x", &one, 0), 0u);
    EXPECT_EQ(one, L'#');
}

// Junk of every shape must give a terminated answer inside the buffer.
TEST(ProfileString, BinaryJunkNeverOverruns)
{
    // A fixed seed, so every run gets the same junk and a failure repeats.
    std::mt19937 gen(20100302);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(0, 3000);
    // Structural characters plus five high bytes, 16 in all, which byte(gen) % 16 indexes.
    const char* alphabet = "[]=\r\n;\"' Kk\xEF\xBB\xBF\xFF\xFE";
    for (int round = 0; round < 300; ++round) {
        std::string junk(static_cast<size_t>(len(gen)), '\0');
        for (char& ch : junk)
            ch = (round % 2) ? static_cast<char>(byte(gen)) : alphabet[byte(gen) % 16];
        const std::string_view view(junk);
        // The sizes include 1, where only the terminator fits.
        for (DWORD size : {1u, 2u, 3u, 17u}) {
            std::vector<wchar_t> buffer(size + 4, L'#');
            // Each size is tried with a single-key read and with a key-list read of section K.
            for (const wchar_t* key : {L"K", static_cast<const wchar_t*>(nullptr)}) {
                const DWORD n = sysprofile::GetStringFromBytes(&view, L"K", key, L"d", buffer.data(), size);
                // The count must stay below size, because at most size-1 characters fit beside the
                // terminator.
                ASSERT_LT(n, size);
                for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], L'#');
            }
        }
        // Only has to return without harm; its result is not checked.
        sysprofile::GetIntFromBytes(&view, L"K", L"K", 1);
    }
}

TEST(ProfileString, HugeLineIsCutNotOverrun)
{
    // A 1 MiB value with no newline after it, so the line runs to the end of the input.
    const std::string file = "[S]\nK=" + std::string(1 << 20, 'x');
    const std::string_view view(file);
    std::vector<wchar_t> buffer(4096 + 1, L'#');
    // With a 4096-character buffer the read keeps 4095 characters. The terminator goes into slot
    // 4095, and the extra slot at 4096 must keep its '#'.
    EXPECT_EQ(sysprofile::GetStringFromBytes(&view, L"S", L"K", L"", buffer.data(), 4096), 4095u);
    EXPECT_EQ(buffer[4095], L'\0');
    EXPECT_EQ(buffer[4096], L'#');
}

}  // namespace

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "textconv.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

TEST(ProfileFile, ReadsFileOnDiskAndReportsMissingOne)
{
    // The folder name carries gtest's random seed.
    const auto dir = std::filesystem::temp_directory_path() / ("dorv-profile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const auto ini = dir / "DORV.ini";
    std::ofstream(ini, std::ios::binary) << "[AppConfig]\r\nSendDateTimeCycle=250\r\nVID=Acme\r\n";

    // Seeded with 99, so a successful read must clear the error to 0.
    DWORD error = 99;
    EXPECT_EQ(sysprofile::GetInt(L"AppConfig", L"SendDateTimeCycle", 1000, ini.wstring().c_str(), &error), 250u);
    EXPECT_EQ(error, 0u);
    wchar_t text[16];
    EXPECT_EQ(sysprofile::GetString(L"AppConfig", L"VID", L"DORV", text, 16, ini.wstring().c_str(), &error), 4u);
    EXPECT_STREQ(text, L"Acme");

    const auto missing = dir / "Missing.ini";
    // A missing file gives the default and ERROR_FILE_NOT_FOUND. The string read that follows
    // returns 12, the length of its default, with the same error.
    EXPECT_EQ(sysprofile::GetInt(L"AppConfig", L"Show", 1, missing.wstring().c_str(), &error), 1u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(sysprofile::GetString(L"AppConfig", L"PID", L"Video Camera", text, 16, missing.wstring().c_str(),
                                    &error), 12u);
    EXPECT_STREQ(text, L"Video Camera");
    // A directory in place of the file reads as no file.
    EXPECT_EQ(sysprofile::GetInt(L"AppConfig", L"Show", 1, dir.wstring().c_str()), 1u);
    // A null file name gives the default as well.
    EXPECT_EQ(sysprofile::GetInt(L"AppConfig", L"Show", 1, nullptr), 1u);

    std::filesystem::remove_all(dir);
}

#if !defined(_WIN32)

// Files that are there but must not be read: each gives the defaults at
// once, with a reason, and never blocks or reads a stream without end.
class ProfileRefusedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/dorv-profile-XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern in place and creates a fresh folder. A null
        // return means no folder exists, so the test stops.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(ProfileRefusedFile, NamedPipeIsNotOpenedForAWriterThatNeverComes)
{
    const std::string fifo = m_dir + "/DORV.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::wstring name = textconv::FromHost(fifo);
    DWORD error = 0;
    // The read runs on its own thread so that an open blocked on the pipe cannot hang the test.
    // The main thread waits at most ten seconds.
    auto read = std::async(std::launch::async, [&] {
        return sysprofile::GetInt(L"AppConfig", L"SendDateTimeCycle", 1000, name.c_str(), &error);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the stuck open go (it waits for a writer) so the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        // The thread must finish before FAIL returns, because the lambda holds error and name by
        // reference.
        read.wait();
        FAIL() << "reading a named pipe blocked";
    }
    EXPECT_EQ(read.get(), 1000u);
    // A refused pipe gives the default 1000 and ERROR_ACCESS_DENIED.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

struct RefusedCase {
    const char* name;
    std::string path;  // "DIR" stands for the test's folder
    sysprofile::FileState state;
    const char* reason;
    DWORD error;
};

class ProfileInspect : public ProfileRefusedFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProfileInspect, SaysWhyAFileIsNotRead)
{
    const RefusedCase& c = GetParam();
    std::string path = c.path;
    // rfind with position 0 is a starts-with test, so "DIR/none.ini" becomes m_dir + "/none.ini"
    // and "DIR" alone becomes the folder itself.
    if (path.rfind("DIR", 0) == 0) path = m_dir + path.substr(3);
    // Only the NamedPipe row creates its file; the other rows use paths that are missing, a folder
    // or a device.
    if (path == m_dir + "/pipe") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    const std::wstring name = textconv::FromHost(path);

    std::string reason;
    EXPECT_EQ(sysprofile::Inspect(name.c_str(), &reason), c.state);
    // The reason only has to contain the row's phrase, and the whole reason is printed if it does
    // not.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    DWORD error = 0;
    // Every refused or missing file still gives the default 7, with the row's error code.
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, name.c_str(), &error), 7u);
    EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProfileInspect,
    ::testing::Values(RefusedCase{"Missing", "DIR/none.ini", sysprofile::FileState::Missing, "not found",
                                  ERROR_FILE_NOT_FOUND},
                      RefusedCase{"InMissingFolder", "DIR/none/x.ini", sysprofile::FileState::Missing, "not found",
                                  ERROR_FILE_NOT_FOUND},
                      RefusedCase{"Folder", "DIR", sysprofile::FileState::Refused, "folder", ERROR_ACCESS_DENIED},
                      RefusedCase{"NamedPipe", "DIR/pipe", sysprofile::FileState::Refused, "named pipe",
                                  ERROR_ACCESS_DENIED},
                      // An endless device: refused before a byte is read.
                      RefusedCase{"Device", "/dev/zero", sysprofile::FileState::Refused, "device",
                                  ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileRefusedFile, TooLargeFileIsRefusedUnread)
{
    const std::string big = m_dir + "/big.ini";
    std::ofstream(big) << "[S]\nK=1\n";
    // Grows the file to one byte past kMaxFileBytes without writing the bytes, so the refusal must
    // come from the size alone. The error here is ERROR_NOT_ENOUGH_MEMORY rather than access
    // denied.
    std::filesystem::resize_file(big, sysprofile::kMaxFileBytes + 1);
    std::string reason;
    EXPECT_EQ(sysprofile::Inspect(textconv::FromHost(big).c_str(), &reason), sysprofile::FileState::Refused);
    EXPECT_NE(reason.find("larger than 16 MiB"), std::string::npos) << reason;
    DWORD error = 0;
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, textconv::FromHost(big).c_str(), &error), 7u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(ProfileRefusedFile, RefusalIsToldOncePerFile)
{
    const std::string pipe = m_dir + "/told.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::wstring name = textconv::FromHost(pipe);
    ::testing::internal::CaptureStderr();
    // Two lookups of different keys on the same refused pipe. The captured stderr must hold
    // exactly one line, not one line per lookup.
    sysprofile::GetInt(L"S", L"K", 7, name.c_str());
    sysprofile::GetInt(L"S", L"J", 7, name.c_str());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "DORV: setting file '" + pipe + "' not read: it is a named pipe, not a regular file; the defaults apply\n");
}

// A name with bytes that are not UTF-8 reaches the same file.
TEST_F(ProfileRefusedFile, NameThatIsNotUtf8IsReadAsGiven)
{
    // The name holds bytes that are not valid UTF-8. FromHost must give a wide name that GetInt
    // turns back into the same bytes on disk.
    const std::string file = m_dir + "/bad\xFF\xC3.ini";
    std::ofstream(file) << "[S]\nK=42\n";
    DWORD error = 99;
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, textconv::FromHost(file).c_str(), &error), 42u);
    EXPECT_EQ(error, 0u);
}

// Bytes this process has read through read() and its kin.
unsigned long long BytesRead()
{
    // Reads "field value" pairs from the Linux per-process I/O file and returns the rchar value.
    // It returns 0 when the file is absent or holds no rchar, which the caller treats as unusable.
    std::ifstream io("/proc/self/io");
    std::string field;
    unsigned long long n = 0;
    while (io >> field >> n)
        if (field == "rchar:") return n;
    return 0;
}

// A run asks for its keys one by one: the file is read once, not once a key.
TEST_F(ProfileRefusedFile, KeysOfOneFileAreReadFromOneRead)
{
    const std::string file = m_dir + "/DORV.ini";
    std::string text = "[AppConfig]\nShow=0\nSendDateTimeCycle=250\nPID=Pen\nVID=Acme\n";
    while (text.size() < (1u << 20)) text += "; padding that no key reads\n";
    std::ofstream(file) << text;
    // Written an hour ago, as a user's file is: one written moments ago is
    // read again on every ask (AChangedFileIsReadAgain).
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const std::wstring name = textconv::FromHost(file);

    const unsigned long long before = BytesRead();
    ASSERT_GT(before, 0u) << "no /proc/self/io";
    wchar_t out[32];
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(sysprofile::GetInt(L"AppConfig", L"Show", 1, name.c_str()), 0u);
        EXPECT_EQ(sysprofile::GetInt(L"AppConfig", L"SendDateTimeCycle", 1000, name.c_str()), 250u);
        EXPECT_EQ(sysprofile::GetString(L"AppConfig", L"PID", L"", out, 32, name.c_str()), 3u);
        EXPECT_EQ(sysprofile::GetString(L"AppConfig", L"VID", L"", out, 32, name.c_str()), 4u);
    }
    // Two rounds of four lookups would read eight times the text if each lookup reread the file.
    // The bound of under twice the text allows one full read plus small reads such as
    // /proc/self/io itself.
    const unsigned long long read = BytesRead() - before;
    EXPECT_GE(read, text.size());
    EXPECT_LT(read, 2 * text.size());
}

// Reads that follow a change see it, whatever the change kept (the size here).
TEST_F(ProfileRefusedFile, AChangedFileIsReadAgain)
{
    const std::string file = m_dir + "/DORV.ini";
    const std::wstring name = textconv::FromHost(file);
    std::ofstream(file) << "[S]\nK=1\n";
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, name.c_str()), 1u);
    {
        // The inner scope closes the stream, so the new content is on disk before the next read.
        // The new content has the same size as the old.
        std::ofstream(file) << "[S]\nK=2\n";
    }
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, name.c_str()), 2u);
    // Another file in its place.
    const std::string other = m_dir + "/other.ini";
    std::ofstream(other) << "[S]\nK=3\n";
    // rename puts a different file under the same name; the read must see its 3 rather than a kept
    // copy.
    ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, name.c_str()), 3u);
    std::filesystem::remove(file);
    DWORD error = 0;
    // After removal, the read gives the default and ERROR_FILE_NOT_FOUND, so nothing earlier is
    // served.
    EXPECT_EQ(sysprofile::GetInt(L"S", L"K", 7, name.c_str(), &error), 7u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

#endif

}  // namespace
