// The library's wide string: an abstract interface over a thin standard string.
#pragma once

#include "stdstring.h"

class I_CLString {
public:
    virtual const wchar_t* GetString() = 0;
    virtual I_CLString& SetString(const wchar_t* pszText) = 0;
    virtual void Empty() = 0;
};

class C_CLString : public I_CLString, public CStdStr<wchar_t> {
public:
    C_CLString();
    // A null text gives the empty string.
    C_CLString(const wchar_t* pszText);
    C_CLString(const C_CLString& other);
    C_CLString& operator=(const C_CLString& other);

    // Never null; an empty string gives an empty text.
    const wchar_t* GetString() override;
    // Null empties the string; a text inside the string keeps its tail.
    C_CLString& SetString(const wchar_t* pszText) override;
    void Empty() override;
    virtual ~C_CLString();
};
