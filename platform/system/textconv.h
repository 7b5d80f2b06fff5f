// UTF-8 <-> wchar_t text for the places where the system layer meets narrow
// host interfaces (file names, environment, terminal). wchar_t is UTF-32 on
// Linux and UTF-16 on Windows; both are handled.
#pragma once

#include <string>
#include <string_view>

namespace textconv {

// Malformed input never fails: a byte that does not start a valid UTF-8
// sequence becomes U+FFFD, so junk in a setting file cannot stop a read.
std::wstring FromUtf8(std::string_view text);

// Unpaired surrogates (UTF-16) and values beyond U+10FFFF become U+FFFD.
std::string ToUtf8(std::wstring_view text);

// Null-tolerant forms for raw Windows-style pointers.
inline std::string ToUtf8(const wchar_t* text)
{
    return text ? ToUtf8(std::wstring_view(text)) : std::string();
}

}  // namespace textconv
