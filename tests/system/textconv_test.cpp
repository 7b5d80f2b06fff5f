#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

TEST(TextConv, Utf16InEitherByteOrder)
{
    const struct {
        std::string bytes;
        bool bigEndian;
        std::wstring out;
    } cases[] = {
        {std::string("K\0\xE4\0", 4), false, L"K\u00E4"},
        {std::string("\0K\0\xE4", 4), true, L"K\u00E4"},
        {"\x3D\xD8\xF7\xDC", false, L"\U0001F4F7"},             // a surrogate pair
        {std::string("\x3D\xD8" "a\0", 4), false, L"\uFFFDa"},   // high surrogate without its low one
        {"\xF7\xDC\x3D\xD8", false, L"\uFFFD\uFFFD"},           // the pair in the wrong order
        {"\x3D\xD8", false, L"\uFFFD"},                          // cut short at the end
        {std::string("a\0b", 3), false, L"a"},                    // an odd last byte
    };
    for (const auto& c : cases) EXPECT_EQ(textconv::FromUtf16(c.bytes, c.bigEndian), c.out);
}

TEST(TextConv, NullPointerIsEmpty)
{
    EXPECT_EQ(textconv::ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(textconv::ToHost(static_cast<const wchar_t*>(nullptr)), "");
}

// File names and arguments are bytes: whatever they hold comes back unchanged.
TEST(TextConvHost, EveryByteStringSurvivesTheRoundTrip)
{
    std::vector<std::string> names = {
        "",
        "DORV.ini",
        "caf\xC3\xA9.ini",
        "bad\xFF/DORV.ini",
        "\xC3",              // cut short
        "\xC0\xAF",          // overlong
        "\xED\xB2\x80",      // U+DC80 encoded: must not pass for the escape of 0x80
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xF0\x9F\x93\xB7\xFF\xF0\x9F",
    };
    for (int b = 0; b < 256; ++b) names.push_back(std::string("x") + static_cast<char>(b) + "y");
    std::mt19937 random(20100302);
    for (int i = 0; i < 2000; ++i) {
        std::string name(random() % 12, '\0');
        for (char& c : name) c = static_cast<char>(random() % 256);
        names.push_back(name);
    }
    for (const std::string& name : names) EXPECT_EQ(textconv::ToHost(textconv::FromHost(name)), name);
}

TEST(TextConvHost, LoneBytesTravelAsEscapesAndValidTextAsItself)
{
    EXPECT_EQ(textconv::FromHost("bad\xFF"), std::wstring(L"bad") + static_cast<wchar_t>(0xDCFF));
    EXPECT_EQ(textconv::FromHost("\x80"), std::wstring(1, static_cast<wchar_t>(0xDC80)));
    EXPECT_EQ(textconv::FromHost("caf\xC3\xA9"), L"caf\u00E9");
    // Text for people never carries the escapes: a window gets valid UTF-8.
    const std::wstring escaped = textconv::FromHost("a\xFF");
    EXPECT_EQ(textconv::ToUtf8(escaped), "a\xEF\xBF\xBD");
    // A surrogate that is no escape has no byte form.
    EXPECT_EQ(textconv::ToHost(std::wstring(1, static_cast<wchar_t>(0xDC10))), "\xEF\xBF\xBD");
}

#if !defined(_WIN32)
// std::filesystem's own conversions go through the C++ global locale, "C"
// here, and throw on such names; these never do.
TEST(TextConvHost, FilesystemPathsConvertWithoutTheLocale)
{
    const std::string bytes = "/tmp/caf\xC3\xA9/bad\xFF";
    const std::filesystem::path path(bytes);
    std::wstring wide;
    ASSERT_NO_THROW(wide = textconv::FromPath(path));
    EXPECT_EQ(wide, std::wstring(L"/tmp/caf\u00E9/bad") + static_cast<wchar_t>(0xDCFF));
    EXPECT_EQ(textconv::ToPath(wide).native(), bytes);
}
#endif

}  // namespace
