// Reading a fuzz input as a sequence of small fields. Every read succeeds:
// once the bytes run out, numbers read 0 and byte runs come back short, so a
// target never has to handle a truncated input specially.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    size_t Remaining() const { return m_size - m_pos; }

    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    bool Bit() { return (U8() & 1) != 0; }

    // Up to n bytes; fewer when the input ends first.
    std::vector<uint8_t> Bytes(size_t n)
    {
        const size_t take = n < Remaining() ? n : Remaining();
        std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + take);
        m_pos += take;
        return out;
    }
    // A run whose length (below maxLength) comes first.
    std::vector<uint8_t> Sized(size_t maxLength) { return Bytes(maxLength ? U8() % maxLength : 0); }
    std::vector<uint8_t> Rest() { return Bytes(Remaining()); }
    std::string_view RestView()
    {
        std::string_view rest(reinterpret_cast<const char*>(m_data + m_pos), Remaining());
        m_pos = m_size;
        return rest;
    }
    // Wide units of two bytes each (UTF-16 code units on either platform),
    // length first; may hold zeros and unpaired surrogates.
    std::wstring WideUnits(size_t maxUnits)
    {
        const size_t n = maxUnits ? U16() % maxUnits : 0;
        std::wstring out;
        for (size_t i = 0; i < n && !Empty(); ++i) out.push_back(static_cast<wchar_t>(U16()));
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace fuzz

// A property every input must keep; a failure is a crash to the fuzzer and a
// failed run to the corpus replay.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::CheckFailed(#cond, __FILE__, __LINE__))
