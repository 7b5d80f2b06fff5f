/*
 * Tests the pointer array template and the string array. The pointer array's third template
 * argument decides ownership. With true, an element is deleted when RemoveAt or RemoveAll removes
 * it, or when the array is destroyed; with false the array only forgets the pointer. Tracked
 * counts destructor runs so each test can see which happened. The tests also pin that Add returns
 * the new index, that removal shifts later elements down in order, and that an out-of-range read
 * throws std::out_of_range without changing the contents. The string array copies text in, stores
 * null as the empty text, and matches either exactly or with ASCII-only case folding.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "clarray.h"
#include "clstringarray.h"

namespace {

// Counts its own destructions, so ownership by the array can be checked.
struct Tracked {
    // deaths points at a counter outside the object, so the count can still be read after the
    // object is gone.
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() { ++*deaths; }
    int* deaths;
};

using OwningArray = C_CLArray<Tracked*, Tracked*, true>;
using PlainArray = C_CLArray<int*, int*, false>;

TEST(PointerArray, AddReturnsIndexAndCountsMatch)
{
    int values[3] = {10, 20, 30};
    PlainArray arr;
    EXPECT_EQ(arr.Add(&values[0]), 0);
    EXPECT_EQ(arr.Add(&values[1]), 1);
    EXPECT_EQ(arr.Add(&values[2]), 2);
    EXPECT_EQ(arr.GetCount(), 3);
    EXPECT_EQ(arr.GetSize(), 3);
}

TEST(PointerArray, RemovingTheMiddleKeepsOrder)
{
    int values[3] = {10, 20, 30};
    PlainArray arr;
    for (int& v : values) arr.Add(&v);
    arr.RemoveAt(1);
    ASSERT_EQ(arr.GetCount(), 2);
    EXPECT_EQ(arr.GetAt(0), &values[0]);
    EXPECT_EQ(arr.GetAt(1), &values[2]);
}

TEST(PointerArray, RemoveRangeMovesLaterElementsDown)
{
    int values[5] = {};
    PlainArray arr;
    for (int& v : values) arr.Add(&v);
    // RemoveAt(1, 3) removes three elements starting at index 1. The pointers to values 1 to 3 go,
    // and the pointer to values[4] slides down to index 1.
    arr.RemoveAt(1, 3);
    ASSERT_EQ(arr.GetCount(), 2);
    EXPECT_EQ(arr.GetAt(0), &values[0]);
    EXPECT_EQ(arr.GetAt(1), &values[4]);
}

TEST(PointerArray, GetAtOutOfRangeThrowsAndChangesNothing)
{
    int values[2] = {};
    PlainArray arr;
    for (int& v : values) arr.Add(&v);
    // -1, the count itself and a far index all lie outside 0..1.
    for (int index : {-1, 2, 100}) {
        EXPECT_THROW(arr.GetAt(index), std::out_of_range) << index;
    }
    ASSERT_EQ(arr.GetCount(), 2);
    EXPECT_EQ(arr.GetAt(0), &values[0]);
    EXPECT_EQ(arr.GetAt(1), &values[1]);
}

TEST(PointerArray, WithoutAutoDeleteObjectsOutliveRemovalAndArray)
{
    int deaths = 0;
    // These objects live on the stack, so a count of zero shows the non-owning array never deleted
    // them, neither on removal nor at its own destruction.
    Tracked a(&deaths), b(&deaths), c(&deaths);
    {
        C_CLArray<Tracked*, Tracked*, false> arr;
        arr.Add(&a);
        arr.Add(&b);
        arr.Add(&c);
        arr.RemoveAt(0);
        arr.RemoveAll();
        arr.Add(&a);
    }
    EXPECT_EQ(deaths, 0);
}

TEST(PointerArray, WithAutoDeleteEachRemovedObjectIsDeletedOnce)
{
    int deaths = 0;
    {
        OwningArray arr;
        for (int i = 0; i < 5; ++i) arr.Add(new Tracked(&deaths));
        arr.RemoveAt(0);
        EXPECT_EQ(deaths, 1);
        // Four elements remain after the first removal. RemoveAt(1, 2) deletes two more, which
        // brings the count to 3.
        arr.RemoveAt(1, 2);
        EXPECT_EQ(deaths, 3);
        arr.RemoveAll();
        EXPECT_EQ(deaths, 5);
        EXPECT_EQ(arr.GetCount(), 0);
        // This element stays in the array, so only the array's destructor can account for the
        // sixth death.
        arr.Add(new Tracked(&deaths));
    }
    EXPECT_EQ(deaths, 6);
}

TEST(StringArray, NullAddsTheEmptyText)
{
    C_CLStringArray arr;
    EXPECT_EQ(arr.Add(nullptr), 0);
    ASSERT_NE(arr.GetAt(0), nullptr);
    EXPECT_STREQ(arr.GetAt(0), L"");
}

TEST(StringArray, StringsAreCopiedIn)
{
    // A writable buffer lets the test change the source after Add; the stored copy must not follow
    // it.
    wchar_t text[] = L"abc";
    C_CLStringArray arr;
    arr.Add(text);
    text[0] = L'X';
    EXPECT_STREQ(arr.GetAt(0), L"abc");
}

TEST(StringArray, GetAtOutOfRangeThrowsAndChangesNothing)
{
    C_CLStringArray arr;
    arr.Add(L"one");
    EXPECT_THROW(arr.GetAt(1), std::out_of_range);
    EXPECT_THROW(arr.GetAt(-1), std::out_of_range);
    ASSERT_EQ(arr.GetCount(), 1);
    EXPECT_STREQ(arr.GetAt(0), L"one");
}

TEST(StringArray, RemoveAllEmpties)
{
    C_CLStringArray arr;
    arr.Add(L"a");
    arr.Add(L"b");
    arr.RemoveAll();
    EXPECT_EQ(arr.GetCount(), 0);
    // After RemoveAll the indices start again at 0.
    EXPECT_EQ(arr.Add(L"c"), 0);
}

struct FindCase {
    const wchar_t* text;
    int find;
    int findNoCase;
};

// The array holds, in order: E, e, Straße, ÄRGER, x_y.
TEST(StringArray, FindIsOrdinalAndFindNoCaseFoldsOnlyAsciiLetters)
{
    C_CLStringArray arr;
    for (const wchar_t* text : {L"E", L"e", L"Stra\u00DFe", L"\u00C4RGER", L"x_y"}) arr.Add(text);

    // Each row holds the text sought, the expected Find index and the expected FindNoCase index,
    // where -1 means not found.
    const FindCase cases[] = {
        {L"e", 1, 0},
        {L"E", 0, 0},
        {L"F", -1, -1},
        {L"STRA\u00DFE", -1, 2},      // ASCII letters fold around the sharp s
        {L"\u00E4rger", -1, -1},      // a-umlaut is not folded onto its capital
        {L"\u00C4rger", -1, 3},
        {L"X_Y", -1, 4},
        {L"x_Y ", -1, -1},            // a trailing space is a different text
        {L"", -1, -1},
    };
    // Find(e) gives 1 through the exact match, while FindNoCase(e) gives 0 because the first entry
    // E already matches.
    for (const FindCase& c : cases) {
        EXPECT_EQ(arr.Find(c.text), c.find) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(arr.FindNoCase(c.text), c.findNoCase) << testing::PrintToString(std::wstring(c.text));
    }
}

}  // namespace
