// The one converter between UTF-8 and wchar_t text in the tree. wchar_t is
// UTF-32 on Linux and UTF-16 on Windows; both are handled.
//
// Two forms:
//  - text (FromUtf8/ToUtf8): file contents, messages, window texts. Malformed
//    input never fails: it becomes U+FFFD, so junk in a setting file cannot
//    stop a read and a window never gets invalid UTF-8.
//  - host names (FromHost/ToHost): file names, command-line arguments and
//    other byte strings the system hands over and expects back. On Linux
//    these are bytes, usually but not always UTF-8. A byte that is not part
//    of a valid UTF-8 sequence travels as the lone surrogate U+DC80 + (byte -
//    0x80) (every such byte is 0x80 or above), and ToHost turns it back into
//    that byte, so any byte string survives FromHost then ToHost unchanged.
//    Valid UTF-8 never decodes to a surrogate, so the form is unambiguous.
//    Other unpaired surrogates have no byte form and become U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace textconv {

std::wstring FromUtf8(std::string_view text);

// Unpaired surrogates (UTF-16) and values beyond U+10FFFF become U+FFFD.
std::string ToUtf8(std::wstring_view text);

// Null-tolerant form for raw Windows-style pointers.
inline std::string ToUtf8(const wchar_t* text)
{
    return text ? ToUtf8(std::wstring_view(text)) : std::string();
}

// UTF-16 bytes in the given order (a byte-order mark is not looked for):
// unpaired surrogates become U+FFFD, an odd last byte is dropped.
std::wstring FromUtf16(std::string_view bytes, bool bigEndian);

std::wstring FromHost(std::string_view name);
std::string ToHost(std::wstring_view name);
inline std::string ToHost(const wchar_t* name)
{
    return name ? ToHost(std::wstring_view(name)) : std::string();
}

// std::filesystem converts between its native form and wide text through the
// global C++ locale, which throws on anything that locale cannot represent.
// These go through the host-name form instead and never throw.
std::wstring FromPath(const std::filesystem::path& path);
std::filesystem::path ToPath(std::wstring_view name);

}  // namespace textconv
