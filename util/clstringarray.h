// The library's wide-string array: strings held by value, in index order.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

#include "clstring.h"
#include "fixedstring.h"

class I_CLStringArray {
public:
    virtual int GetCount() = 0;
    // A null text adds the empty string.
    virtual int Add(const wchar_t* pszText) = 0;
    // Out of range throws std::out_of_range and touches nothing.
    virtual const wchar_t* GetAt(int nIndex) = 0;
    virtual void RemoveAll() = 0;
    // Ordinal, case-sensitive; -1 when absent.
    virtual int Find(const wchar_t* pszText) = 0;
};

template <class INTERFACE>
class C_CLCustomStringArray : public INTERFACE {
public:
    int GetCount() override { return static_cast<int>(m_arrStrings.size()); }

    int Add(const wchar_t* pszText) override
    {
        C_CLString sText(pszText);
        m_arrStrings.push_back(sText);
        return GetCount() - 1;
    }

    const wchar_t* GetAt(int nIndex) override
    {
        if (nIndex < 0 || nIndex >= GetCount()) throw std::out_of_range("C_CLStringArray::GetAt");
        return m_arrStrings[static_cast<size_t>(nIndex)].GetString();
    }

    void RemoveAll() override { m_arrStrings.clear(); }

    int Find(const wchar_t* pszText) override
    {
        for (int i = 0; i < GetCount(); ++i) {
            if (std::wstring_view(m_arrStrings[static_cast<size_t>(i)].GetString()) == pszText) return i;
        }
        return -1;
    }

    virtual ~C_CLCustomStringArray() {}

    // Folds only A-Z onto a-z; every other character compares by its code.
    virtual int FindNoCase(const wchar_t* pszText)
    {
        for (int i = 0; i < GetCount(); ++i) {
            if (CompareStringNoCase(m_arrStrings[static_cast<size_t>(i)].GetString(), pszText) == 0) return i;
        }
        return -1;
    }

private:
    std::vector<C_CLString> m_arrStrings;
};

class C_CLStringArray : public C_CLCustomStringArray<I_CLStringArray> {
public:
    C_CLStringArray() {}
    virtual ~C_CLStringArray() {}
};
