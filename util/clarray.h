// The library's pointer array: an abstract interface over a standard
// growable array, optionally owning what its elements point to.
#pragma once

#include <stdexcept>
#include <vector>

// Exposes only counting, reading and removal. Add and the ranged RemoveAt live on the concrete
// class.
template <class TYPE>
class I_CLArray {
public:
    virtual int GetCount() = 0;
    virtual TYPE GetAt(int nIndex) = 0;
    virtual void RemoveAt(int nIndex) = 0;
    virtual void RemoveAll() = 0;
};

// When bAutoDelete is true, every removal and the destructor delete the pointees. TYPE must then
// be a pointer, and each pointer may be added at most once.
template <class INTERFACE, class TYPE, class ARG_TYPE, bool bAutoDelete>
class C_CLCustomArray : public INTERFACE {
public:
    int GetCount() override { return static_cast<int>(m_arrElements.size()); }

    // Out of range throws std::out_of_range and touches nothing.
    TYPE GetAt(int nIndex) override
    {
        // The check rejects a negative index first, then any index at or past the count.
        if (nIndex < 0 || nIndex >= GetCount()) throw std::out_of_range("C_CLArray::GetAt");
        return m_arrElements[static_cast<size_t>(nIndex)];
    }

    // Removes one element and, like the ranged form, does no range check.
    void RemoveAt(int nIndex) override { RemoveAt(nIndex, 1); }

    void RemoveAll() override
    {
        if constexpr (bAutoDelete) {
            // Pointees are deleted while the vector still holds them, then cleared in one step.
            for (int i = 0; i < GetCount(); ++i) delete m_arrElements[static_cast<size_t>(i)];
        }
        m_arrElements.clear();
    }

    // Inside the destructor this call binds to this class's RemoveAll, so owned pointees are freed
    // here.
    virtual ~C_CLCustomArray() { RemoveAll(); }

    int Add(ARG_TYPE element)
    {
        m_arrElements.push_back(element);
        // Returns the new element's index: the third Add returns 2.
        return GetCount() - 1;
    }

    // Callers guarantee 0 <= nIndex and nIndex + nCount <= GetCount().
    void RemoveAt(int nIndex, int nCount)
    {
        auto first = m_arrElements.begin() + nIndex;
        if constexpr (bAutoDelete) {
            // Deletes before erase, while the iterators into the range are still valid.
            for (auto it = first; it != first + nCount; ++it) delete *it;
        }
        m_arrElements.erase(first, first + nCount);
    }

    int GetSize() { return GetCount(); }

private:
    std::vector<TYPE> m_arrElements;
};

template <class TYPE, class ARG_TYPE, bool bAutoDelete>
class C_CLArray : public C_CLCustomArray<I_CLArray<TYPE>, TYPE, ARG_TYPE, bAutoDelete> {
public:
    C_CLArray() {}
    virtual ~C_CLArray() {}
};
