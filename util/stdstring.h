// A thin string class over the standard library's basic_string, offering
// only what the library's string class needs.
#pragma once

#include <string>
#include <utility>

template <class CT>
class CStdStr {
public:
    CStdStr() {}
    CStdStr(const CStdStr& other) : m_str(other.m_str) {}
    explicit CStdStr(const CT* psz) : m_str(psz ? psz : EmptyText()) {}

    // Copy first, then swap: a failed allocation leaves the target as it was,
    // and a text that points into this string is read before it changes.
    CStdStr& operator=(const CT* psz)
    {
        std::basic_string<CT> sCopy(psz ? psz : EmptyText());
        m_str.swap(sCopy);
        return *this;
    }

    CStdStr& operator=(const CStdStr& other)
    {
        if (this != &other) {
            std::basic_string<CT> sCopy(other.m_str);
            m_str.swap(sCopy);
        }
        return *this;
    }

    void clear() { m_str.clear(); }
    const CT* c_str() const { return m_str.c_str(); }
    size_t size() const { return m_str.size(); }

private:
    static const CT* EmptyText()
    {
        static const CT s_empty[1] = {0};
        return s_empty;
    }

    std::basic_string<CT> m_str;
};

typedef CStdStr<wchar_t> CStdStringW;
