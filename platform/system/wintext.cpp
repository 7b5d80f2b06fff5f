/*
 * Turns UTF-16 text into the forms name comparisons need. Upcase maps one unit to its upper case
 * using range offsets and paired blocks, and leaves every other unit as it is. SameNoCase,
 * StartsWithNoCase and Folded all go unit by unit through Upcase, so two names are equal under
 * SameNoCase exactly when their Folded strings are equal. LowerAscii and GuidText build the
 * lower-case text that device interface paths use.
 */
#include "wintext.h"

#include <cwchar>

namespace wintext {

namespace {

// The lower member of a block laid out upper, lower, upper, lower ... from
// `first`.
bool LowerOfPair(unsigned c, unsigned first, unsigned last)
{
    // An odd offset from first marks the lower member: 0x101 is offset 1 in 0x100..0x12F, so
    // Upcase turns it into 0x100.
    return c >= first && c <= last && ((c - first) & 1u) == 1u;
}

}  // namespace

wchar_t Upcase(wchar_t ch)
{
    const auto c = static_cast<unsigned>(ch);
    unsigned u = c;
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z') u = c - 0x20;
    } else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
               (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A)) {
        // These runs lie 0x20 above their capitals, for example 0xE0 to 0xC0 and 0x430 to 0x410.
        // The excluded 0xF7 and 0x3C2 keep their own value.
        u = c - 0x20;
    } else if (c == 0xFF) {
        // 0xFF has no capital inside Latin-1, so it maps out of range to 0x178.
        u = 0x178;
    } else if (LowerOfPair(c, 0x100, 0x12F) || LowerOfPair(c, 0x132, 0x137) ||
               LowerOfPair(c, 0x139, 0x148) || LowerOfPair(c, 0x14A, 0x177) ||
               LowerOfPair(c, 0x179, 0x17E) || LowerOfPair(c, 0x460, 0x481) ||
               LowerOfPair(c, 0x48A, 0x4BF) || LowerOfPair(c, 0x4C1, 0x4CE) || LowerOfPair(c, 0x4D0, 0x52F)) {
        u = c - 1;
    } else if (c >= 0x450 && c <= 0x45F) {
        // 0x450..0x45F map to 0x400..0x40F.
        u = c - 0x50;
    } else if (c >= 0x561 && c <= 0x586) {
        u = c - 0x30;
    } else if (c == 0x3AC) {
        u = 0x386;
    } else if (c >= 0x3AD && c <= 0x3AF) {
        u = c - 0x25;
    } else if (c == 0x3CC) {
        u = 0x38C;
    } else if (c == 0x3CD || c == 0x3CE) {
        u = c - 0x3F;
    }
    // Any unit that matched no branch comes back unchanged.
    return static_cast<wchar_t>(u);
}

bool SameNoCase(std::wstring_view a, std::wstring_view b)
{
    // Lengths must match, because folding never changes a string's length.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upcase(a[i]) != Upcase(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix)
{
    // Checking the size first keeps substr within text.
    return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

std::wstring Folded(std::wstring_view name)
{
    std::wstring folded(name);
    for (wchar_t& c : folded) c = Upcase(c);
    return folded;
}

std::wstring LowerAscii(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::wstring GuidText(const GUID& g)
{
    wchar_t text[40];
    // The output is 38 characters in lower-case hex. With the terminator it fits the 40-unit
    // buffer.
    std::swprintf(text, 40, L"{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace wintext
