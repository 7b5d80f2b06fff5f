/*
 * Tests C_CLString. Null input always leaves an empty text, never a null pointer, and SetString
 * and copying make independent copies. SetString accepts a pointer into the object's own buffer
 * and returns the object through I_CLString, and self-assignment keeps the text.
 */
#include <gtest/gtest.h>

#include "clstring.h"

namespace {

TEST(String, NullGivesTheEmptyTextNeverNull)
{
    C_CLString fromNull(nullptr);
    ASSERT_NE(fromNull.GetString(), nullptr);
    EXPECT_STREQ(fromNull.GetString(), L"");

    C_CLString s(L"abc");
    s.SetString(nullptr);
    ASSERT_NE(s.GetString(), nullptr);
    EXPECT_STREQ(s.GetString(), L"");

    C_CLString def;
    EXPECT_STREQ(def.GetString(), L"");
}

TEST(String, SetStringCopiesTheText)
{
    wchar_t text[] = L"hello";
    C_CLString s;
    s.SetString(text);
    text[0] = L'J';
    EXPECT_STREQ(s.GetString(), L"hello");
}

struct TailCase {
    size_t offset;
    const wchar_t* expected;
};

TEST(String, SetStringFromItsOwnCharactersKeepsTheTail)
{
    const TailCase cases[] = {
        {0, L"abcdef"},
        {2, L"cdef"},
        {5, L"f"},
        {6, L""},  // its own terminator
    };
    // Every offset points into the object's own text, and offset 6 points at its terminator, so
    // the tail must still read correctly while SetString replaces the stored text.
    for (const TailCase& c : cases) {
        C_CLString s(L"abcdef");
        I_CLString& result = s.SetString(s.GetString() + c.offset);
        EXPECT_EQ(&result, static_cast<I_CLString*>(&s));
        EXPECT_STREQ(s.GetString(), c.expected) << c.offset;
    }
}

TEST(String, EmptyClears)
{
    C_CLString s(L"abc");
    s.Empty();
    EXPECT_STREQ(s.GetString(), L"");
}

TEST(String, CopiesAreIndependent)
{
    C_CLString a(L"first");
    C_CLString b(a);
    C_CLString c(L"other");
    c = a;
    a.SetString(L"changed");
    EXPECT_STREQ(b.GetString(), L"first");
    EXPECT_STREQ(c.GetString(), L"first");
    // Different pointers show that b holds its own buffer rather than sharing a's.
    EXPECT_NE(b.GetString(), a.GetString());
}

TEST(String, SelfAssignmentChangesNothing)
{
    C_CLString a(L"same");
    C_CLString& ref = a;
    // ref names a itself, so this is assignment from the same object.
    a = ref;
    EXPECT_STREQ(a.GetString(), L"same");
}

}  // namespace
