// CString, the trace output and text conversion.
#include <cwchar>
#include <vector>

#include "afxwin.h"
#include "fwui.h"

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
    // a bad format from growing the buffer for ever.
    for (size_t nSize = 256; nSize <= (1u << 20); nSize *= 4) {
        std::vector<wchar_t> buffer(nSize);
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), format.c_str(), copy);
        va_end(copy);
        if (n >= 0) {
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

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
                uint32_t lo = static_cast<uint32_t>(text[i + 1]);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace fw
