/*
 * Tests the fixed-capacity text helpers on buffers followed by eight guard characters, so any
 * write past the stated capacity shows up. CopyFixedString keeps at most capacity minus one
 * characters and terminates whenever capacity is above zero. AppendFixedString appends only when
 * the whole result and its terminator fit, and otherwise leaves the destination empty.
 * CompareStringNoCase folds ASCII letters only. The append cases fill their destination with
 * CopyFixedString first, so they depend on it too.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixedstring.h"

namespace {

constexpr wchar_t kGuard = L'#';

// A buffer of `capacity` characters followed by guard characters that must
// never be touched.
struct GuardedBuffer {
    // The storage holds capacity cells plus eight, all set to the guard at first.
    explicit GuardedBuffer(size_t capacity) : capacity(capacity), storage(capacity + 8, kGuard) {}
    wchar_t* data() { return storage.data(); }
    // Only the eight cells after the capacity are checked; cells inside it may change freely.
    bool GuardIntact() const { return storage.substr(capacity) == std::wstring(8, kGuard); }
    size_t capacity;
    std::wstring storage;
};

struct CopyCase {
    size_t capacity;
    size_t sourceLength;
    size_t expectedLength;
};

TEST(CopyFixedString, CopiesWholeOrCutsToCapacityMinusOne)
{
    // Rows are capacity, source length and kept length. With capacity 17 a source of 16 fits
    // whole, while 17 or 40 keep only 16 to leave room for the terminator. Capacity 1 keeps just
    // the terminator.
    const CopyCase cases[] = {
        {17, 16, 16}, {17, 17, 16}, {17, 40, 16}, {32, 32, 31}, {32, 31, 31}, {1, 5, 0}, {1, 0, 0}, {256, 300, 255},
    };
    for (const CopyCase& c : cases) {
        std::wstring source;
        // The source cycles through A to Z, so a cut at the wrong place changes the compared text.
        for (size_t i = 0; i < c.sourceLength; ++i) source.push_back(static_cast<wchar_t>(L'A' + i % 26));
        GuardedBuffer buf(c.capacity);
        wchar_t* result = CopyFixedString(buf.data(), source.c_str(), c.capacity);
        EXPECT_EQ(result, buf.data());
        EXPECT_EQ(std::wstring(buf.data()), source.substr(0, c.expectedLength))
            << c.capacity << "/" << c.sourceLength;
        EXPECT_TRUE(buf.GuardIntact()) << c.capacity << "/" << c.sourceLength;
    }
}

TEST(CopyFixedString, NullSourceGivesTheEmptyTextAndZeroCapacityWritesNothing)
{
    GuardedBuffer buf(4);
    CopyFixedString(buf.data(), nullptr, 4);
    EXPECT_STREQ(buf.data(), L"");

    GuardedBuffer none(0);
    // With capacity 0 not even a terminator may be written.
    CopyFixedString(none.data(), L"abc", 0);
    EXPECT_TRUE(none.GuardIntact());
}

struct AppendCase {
    size_t capacity;
    const wchar_t* dest;
    const wchar_t* source;
    const wchar_t* expected;
};

TEST(AppendFixedString, AppendsWhenTheWholeResultFitsElseLeavesEmpty)
{
    // With capacity 8, abc plus defg is 7 characters plus the terminator, so it fits. defgh would
    // need 9 cells, so the destination becomes empty instead of holding a partial result.
    const AppendCase cases[] = {
        {8, L"abc", L"defg", L"abcdefg"},  // exactly fills, terminator included
        {8, L"abc", L"defgh", L""},        // one too many
        {8, L"", L"", L""},
        {8, L"abc", L"", L"abc"},
        {4, L"abc", L"d", L""},
        {1, L"", L"x", L""},
        {1, L"", L"", L""},
    };
    for (const AppendCase& c : cases) {
        GuardedBuffer buf(c.capacity);
        CopyFixedString(buf.data(), c.dest, c.capacity);
        wchar_t* result = AppendFixedString(buf.data(), c.capacity, c.source);
        EXPECT_EQ(result, buf.data());
        EXPECT_STREQ(buf.data(), c.expected) << c.capacity << " " << testing::PrintToString(std::wstring(c.source));
        EXPECT_TRUE(buf.GuardIntact());
    }
}

TEST(AppendFixedString, UnterminatedDestinationIsNotReadPastItsCapacity)
{
    GuardedBuffer buf(4);
    // With all four cells set to z there is no terminator inside the capacity. The append must
    // give the empty text without scanning into the guards.
    for (size_t i = 0; i < 4; ++i) buf.data()[i] = L'z';
    AppendFixedString(buf.data(), 4, L"a");
    EXPECT_STREQ(buf.data(), L"");
    EXPECT_TRUE(buf.GuardIntact());
}

struct CompareCase {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
};

TEST(CompareStringNoCase, FoldsOnlyAsciiLetters)
{
    // E acute against its lowercase form shows that non-ASCII letters are not folded. [ against {
    // and @ against ` show that non-letters one case bit apart stay different.
    const CompareCase cases[] = {
        {L"ABCXYZ", L"abcxyz", true},   {L"Serial01", L"sERIAL01", true}, {L"abc", L"abd", false},
        {L"abc", L"ab", false},         {L"", L"", true},                 {L"\u00C9", L"\u00E9", false},
        {L"[", L"{", false},            {L"@", L"`", false},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(CompareStringNoCase(c.a, c.b) == 0, c.equal)
            << testing::PrintToString(std::wstring(c.a)) << " vs " << testing::PrintToString(std::wstring(c.b));
    }
}

}  // namespace
