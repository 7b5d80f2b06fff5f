/*
 * Converts between wide strings and UTF-8 or UTF-16 bytes. Decode and Encode share a mode for bad
 * input: Replace turns each malformed byte or lone surrogate into U+FFFD, while Escape maps each
 * undecodable byte 0x80 to 0xFF to U+DC80 to U+DCFF and back. As a result a host name's bytes
 * survive FromHost followed by ToHost. AppendCodePoint writes surrogate pairs where wchar_t is 16
 * bits, and AppendUtf8 writes one to four bytes.
 */
#include "textconv.h"

#include <cstdint>
#include <type_traits>

namespace textconv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lone bytes of a host name: U+DC80 to U+DCFF for the bytes 0x80 to 0xFF.
constexpr char32_t kEscapeBase = 0xDC00;

enum class Malformed { Replace, Escape };

void AppendCodePoint(std::wstring& out, char32_t cp)
{
    // Only for 16-bit wchar_t. U+1F600 becomes 0xF600 after subtraction, then 0xD800+0x3D = D83D
    // and 0xDC00+0x200 = DE00.
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

void AppendUtf8(std::string& out, char32_t cp, Malformed malformed)
{
    // Escape mode returns U+DC80 to U+DCFF to the single byte they stood for; in Replace mode they
    // fall through to U+FFFD.
    if (malformed == Malformed::Escape && cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
        out.push_back(static_cast<char>(cp - kEscapeBase));
        return;
    }
    // Surrogates and values beyond U+10FFFF cannot be encoded, so they become U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A malformed sequence consumes only its first byte; decoding resumes at the next byte, which may
// itself start a valid sequence.
std::wstring Decode(std::string_view text, Malformed malformed)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        }
        size_t len = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        // Continuation bytes 0x80 to 0xBF and lead bytes 0xF8 to 0xFF leave len at 0 and count as
        // malformed.
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, minimum = 0x10000;
        }
        // A sequence cut off by the end of the text is malformed.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms and encoded surrogates are rejected as malformed.
        if (ok && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            AppendCodePoint(out, cp);
            i += len;
        } else {
            // Here b0 is at least 0x80, so the escape lands in U+DC80 to U+DCFF.
            out.push_back(static_cast<wchar_t>(malformed == Malformed::Escape ? kEscapeBase + b0 : kReplacement));
            ++i;
        }
    }
    return out;
}

std::string Encode(std::wstring_view text, Malformed malformed)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Going through the unsigned type keeps a signed wchar_t from sign-extending.
        char32_t cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate joins the next unit only when that unit is a low surrogate. A lone
            // surrogate goes on to AppendUtf8, which replaces it or, in Escape mode, emits the raw
            // byte it stands for.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
                const char32_t low = static_cast<char16_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        AppendUtf8(out, cp, malformed);
    }
    return out;
}

}  // namespace

std::wstring FromUtf8(std::string_view text) { return Decode(text, Malformed::Replace); }
std::string ToUtf8(std::wstring_view text) { return Encode(text, Malformed::Replace); }
std::wstring FromHost(std::string_view name) { return Decode(name, Malformed::Escape); }

// bigEndian selects the byte order of each 16-bit unit.
std::wstring FromUtf16(std::string_view bytes, bool bigEndian)
{
    auto unit = [&](size_t i) -> char32_t {
        const auto b0 = static_cast<uint8_t>(bytes[i]);
        const auto b1 = static_cast<uint8_t>(bytes[i + 1]);
        return bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    };
    std::wstring out;
    out.reserve(bytes.size() / 2);
    // An odd trailing byte is dropped.
    const size_t n = bytes.size() & ~size_t(1);
    for (size_t i = 0; i < n; i += 2) {
        char32_t cp = unit(i);
        // The i + 3 < n test ensures a whole second unit exists before it is read.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < n) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendCodePoint(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Unpaired surrogates become U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
        AppendCodePoint(out, cp);
    }
    return out;
}
// Undoes FromHost: escaped bytes go back out raw, and everything else is written as UTF-8.
std::string ToHost(std::wstring_view name) { return Encode(name, Malformed::Escape); }

}  // namespace textconv
