/*
 * Copy, append and ASCII-case-folding compare for fixed wide-character buffers. Copy and append
 * measure every text through BoundedLength, so neither reads past the capacity it is given. Any
 * nonzero capacity leaves the buffer terminated.
 */
#include "fixedstring.h"

#include <cwchar>

namespace {

// Counts characters up to the terminator, but never more than nMax.
size_t BoundedLength(const wchar_t* psz, size_t nMax)
{
    size_t n = 0;
    while (n < nMax && psz[n] != L'\0') ++n;
    return n;
}

wchar_t FoldAscii(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
}

}  // namespace

wchar_t* CopyFixedString(wchar_t* pszDest, const wchar_t* pszSource, size_t nCapacity)
{
    if (pszDest == nullptr || nCapacity == 0) return pszDest;
    if (pszSource == nullptr) {
        pszDest[0] = L'\0';
        return pszDest;
    }
    // Never read the source further than what can be copied.
    size_t nLength = BoundedLength(pszSource, nCapacity - 1);
    // wmemmove lets the source overlap the destination.
    std::wmemmove(pszDest, pszSource, nLength);
    pszDest[nLength] = L'\0';
    return pszDest;
}

wchar_t* AppendFixedString(wchar_t* pszDest, size_t nCapacity, const wchar_t* pszSource)
{
    if (pszDest == nullptr || nCapacity == 0) return pszDest;
    size_t nDestLength = BoundedLength(pszDest, nCapacity);
    // Example: capacity 4 holding "abcd" with no terminator gives a length of 4 and empties the
    // buffer.
    if (nDestLength == nCapacity) {
        // Not terminated inside its buffer: no text to append to.
        pszDest[0] = L'\0';
        return pszDest;
    }
    if (pszSource == nullptr) return pszDest;
    size_t nRoom = nCapacity - nDestLength - 1;
    // Scans at most one character past the room, enough to spot an overlong source. Example:
    // capacity 8 holding "abc" leaves room 4, so "hello" measures 5, and the buffer is emptied.
    size_t nSourceLength = BoundedLength(pszSource, nRoom + 1);
    if (nSourceLength > nRoom) {
        pszDest[0] = L'\0';
        return pszDest;
    }
    std::wmemmove(pszDest + nDestLength, pszSource, nSourceLength);
    pszDest[nDestLength + nSourceLength] = L'\0';
    return pszDest;
}

int CompareStringNoCase(const wchar_t* psz1, const wchar_t* psz2)
{
    for (;; ++psz1, ++psz2) {
        wchar_t ch1 = FoldAscii(*psz1);
        wchar_t ch2 = FoldAscii(*psz2);
        // Equal after folding and both at a terminator means the texts ended together.
        if (ch1 != ch2) return ch1 < ch2 ? -1 : 1;
        if (ch1 == L'\0') return 0;
    }
}
