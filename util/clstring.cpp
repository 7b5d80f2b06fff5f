#include "clstring.h"

C_CLString::C_CLString() {}

C_CLString::C_CLString(const wchar_t* pszText) : CStdStr<wchar_t>(pszText) {}

C_CLString::C_CLString(const C_CLString& other) : I_CLString(), CStdStr<wchar_t>(other) {}

C_CLString& C_CLString::operator=(const C_CLString& other)
{
    CStdStr<wchar_t>::operator=(other);
    return *this;
}

C_CLString::~C_CLString() {}

const wchar_t* C_CLString::GetString()
{
    return c_str();
}

C_CLString& C_CLString::SetString(const wchar_t* pszText)
{
    // The base copies the text out before it changes, so a pointer into our
    // own characters yields that tail.
    CStdStr<wchar_t>::operator=(pszText);
    return *this;
}

void C_CLString::Empty()
{
    clear();
}
