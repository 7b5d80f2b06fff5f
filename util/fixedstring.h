// Fixed-buffer text functions: every text field of the library is filled
// through these, so the buffers are always terminated and never overrun.
#pragma once

#include <cstddef>

// Copies pszSource into a buffer of nCapacity characters, cut to
// nCapacity-1 characters when longer. A null source copies the empty text;
// a capacity of 0 writes nothing.
wchar_t* CopyFixedString(wchar_t* pszDest, const wchar_t* pszSource, size_t nCapacity);

// Appends pszSource to the text in a buffer of nCapacity characters when the
// whole result fits; otherwise the buffer is left holding the empty text.
wchar_t* AppendFixedString(wchar_t* pszDest, size_t nCapacity, const wchar_t* pszSource);

// Ordinal comparison that folds only A-Z onto a-z (<0, 0, >0), as the C
// runtime's case-insensitive comparison does in its default locale.
int CompareStringNoCase(const wchar_t* psz1, const wchar_t* psz2);
