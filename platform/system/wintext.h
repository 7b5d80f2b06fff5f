// Text rules of the Windows side that every machine shares: names compared
// without case the way Windows compares object, file and profile names, and
// a GUID as registry text.
#pragma once

#include <string>
#include <string_view>

#include "windefs.h"

namespace wintext {

// The upper-case form Windows compares names by: one UTF-16 unit at a time,
// the same whatever the user's locale (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic, Armenian and the full-width letters; anything else is
// its own upper case).
wchar_t Upcase(wchar_t c);

bool SameNoCase(std::wstring_view a, std::wstring_view b);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
// A name in the form it is compared by: two names are the same without case
// exactly when their folded forms are equal (a key for a table of names).
std::wstring Folded(std::wstring_view name);

// ASCII letters only: what Windows lower-cases in device interface paths.
std::wstring LowerAscii(std::wstring text);

// {53f56307-b6bf-11d0-94f2-00a0c91efb8b}: lower case, as interface paths
// carry it.
std::wstring GuidText(const GUID& guid);

}  // namespace wintext
