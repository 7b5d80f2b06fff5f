// A reader of Windows private-profile (INI) files with the rules of
// GetPrivateProfileIntW and GetPrivateProfileStringW, for the backends that
// have no such call of their own (Linux, simulated machine).
//
// Rules kept:
//  - section and key names compare without regard to case; blanks around
//    names and values are ignored; one pair of matching quotes (' or ")
//    around a value is removed;
//  - a missing file, section or key gives the default (missing file: last
//    error ERROR_FILE_NOT_FOUND; a file that is not read: see below);
//  - integers are the leading decimal digits of the value; a value that does
//    not begin with a digit (a sign included) reads 0; an empty value gives
//    the default; a value beyond 32 bits reads 0xFFFFFFFF;
//  - texts are cut to nSize-1 characters and terminated, returning nSize-1
//    (last error ERROR_MORE_DATA); a null section lists the section names, a
//    null key the keys of the section, as double-terminated lists cut with
//    return value nSize-2; a null default reads as "", and trailing blanks of
//    the default are dropped;
//  - lines end in CRLF, LF or CR; a UTF-8 or UTF-16 byte-order mark is
//    honoured, text without one is read as UTF-8; lines starting with ';'
//    and lines without '=' carry no key.
#pragma once

#include <string>
#include <string_view>

#include "profilefile.h"
#include "windefs.h"

namespace sysprofile {

// lastError, when given, receives what GetLastError would report (0 when the
// read succeeded in full).
UINT GetInt(LPCWSTR section, LPCWSTR key, INT nDefault, LPCWSTR fileName, DWORD* lastError = nullptr);
DWORD GetString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR out, DWORD nSize, LPCWSTR fileName,
                DWORD* lastError = nullptr);

// The same rules over file contents already in memory (simulated files,
// tests, fuzzing). A null `contents` stands for a missing file.
UINT GetIntFromBytes(const std::string_view* contents, LPCWSTR section, LPCWSTR key, INT nDefault,
                     DWORD* lastError = nullptr);
DWORD GetStringFromBytes(const std::string_view* contents, LPCWSTR section, LPCWSTR key, LPCWSTR defaultText,
                         LPWSTR out, DWORD nSize, DWORD* lastError = nullptr);

// Reads and parses fileName now; the reads that follow find it parsed as
// long as the file stays the same (size, times, identity), and read it again
// when it changed.
void Preload(LPCWSTR fileName);

// Files larger than this are refused as unreadable rather than loaded.
inline constexpr size_t kMaxFileBytes = 16u * 1024u * 1024u;

// Only regular files are read, and looking at one never blocks: a named
// pipe, a device or a folder in place of a setting file is refused (last
// error ERROR_ACCESS_DENIED), as is one larger than kMaxFileBytes
// (ERROR_NOT_ENOUGH_MEMORY); the defaults apply as for a missing file.
//
// What a read of `fileName` would find, without reading it; `reason` says
// why it would not be read ("not found", "it is a named pipe, ...").
FileState Inspect(LPCWSTR fileName, std::string* reason = nullptr);

// Says on standard error, once per file name and process, that a setting
// file that exists is not read and why. The reads above call it themselves.
void ReportRefused(LPCWSTR fileName, const std::string& reason);

}  // namespace sysprofile
