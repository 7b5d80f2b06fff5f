// CString, the trace output and text conversion.
#include <cwchar>
#include <vector>

#include "afxwin.h"
#include "fwutf8.h"
#include "textconv.h"

namespace {

// The C library's wide printf takes %s and %c as narrow; the Windows one as
// wide. Rewrite the format so both mean what the caller on Windows meant.
std::wstring ToPortableFormat(const wchar_t* pszFormat)
{
    std::wstring out;
    for (const wchar_t* p = pszFormat; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') {
            out += *p;
            continue;
        }
        bool bLength = false;
        while (*p && std::wcschr(L"-+ #0123456789.*hlLqjztI", *p)) {
            if (std::wcschr(L"hlLqjztI", *p)) bLength = true;
            out += *p++;
        }
        if (!*p) break;
        if (!bLength && (*p == L's' || *p == L'c'))
            out += L'l';
        else if (!bLength && (*p == L'S' || *p == L'C')) {
            out += static_cast<wchar_t>(*p - L'S' + L's');
            continue;
        }
        out += *p;
    }
    return out;
}

}  // namespace

int CString::Find(wchar_t ch) const
{
    size_t n = m_str.find(ch);
    return n == std::wstring::npos ? -1 : static_cast<int>(n);
}

int CString::ReverseFind(wchar_t ch) const
{
    size_t n = m_str.rfind(ch);
    return n == std::wstring::npos ? -1 : static_cast<int>(n);
}

CString CString::Left(int nCount) const
{
    if (nCount < 0) nCount = 0;
    return CString(m_str.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Mid(int nFirst) const
{
    if (nFirst < 0) nFirst = 0;
    if (static_cast<size_t>(nFirst) >= m_str.size()) return CString();
    return CString(m_str.substr(static_cast<size_t>(nFirst)));
}

void CString::Format(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(const wchar_t* pszFormat, va_list args)
{
    if (!pszFormat) {
        m_str.clear();
        return;
    }
    const std::wstring format = ToPortableFormat(pszFormat);
    // vswprintf reports "too small" and a format error alike; the cap stops
    // a bad format from growing the buffer for ever. Some C runtimes (MinGW's)
    // answer a short buffer with the whole length instead, having written
    // only what fits: that is "too small" as well.
    for (size_t nSize = 256; nSize <= (1u << 20); nSize *= 4) {
        std::vector<wchar_t> buffer(nSize);
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), format.c_str(), copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < nSize) {
            m_str.assign(buffer.data(), static_cast<size_t>(n));
            return;
        }
    }
    m_str.clear();
}

void AfxTrace(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    CString s;
    s.FormatV(pszFormat, args);
    va_end(args);
    sys::OutputDebugStringW(s);
}

namespace fw {

std::string ToUtf8(const std::wstring& text) { return textconv::ToUtf8(text); }

}  // namespace fw
