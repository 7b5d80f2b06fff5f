#include <gtest/gtest.h>

#include <string>

#include "textconv.h"

namespace {

struct RoundTrip {
    std::string utf8;
    std::wstring wide;
};

TEST(TextConv, ConvertsBothWays)
{
    const RoundTrip cases[] = {
        {"", L""},
        {"DORV.ini", L"DORV.ini"},
        {"K\xC3\xA4mera \xE2\x82\xAC", L"K\u00E4mera \u20AC"},
        {"\xF0\x9F\x93\xB7", L"\U0001F4F7"},  // outside the basic plane: a surrogate pair on Windows
    };
    for (const RoundTrip& c : cases) {
        EXPECT_EQ(textconv::FromUtf8(c.utf8), c.wide);
        EXPECT_EQ(textconv::ToUtf8(c.wide), c.utf8);
    }
}

TEST(TextConv, MalformedUtf8BecomesReplacementCharacters)
{
    const struct {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},                          // cut short at the end
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(textconv::FromUtf8(c.in), c.out);
}

TEST(TextConv, NullPointerIsEmpty)
{
    EXPECT_EQ(textconv::ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

}  // namespace
