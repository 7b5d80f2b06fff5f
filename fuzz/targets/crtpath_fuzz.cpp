// Path splitting and making with the C run-time's contract, as the HID
// loader uses them on the executable's path: any path, any buffer sizes.
// Nothing may be written past a buffer, every answer is terminated, a
// failure leaves empty strings, and making a path from its split parts
// gives the path back.
#include <cerrno>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "sys.h"

namespace {

constexpr wchar_t kGuard = static_cast<wchar_t>(0x5A5A);

struct Buffer {
    std::vector<wchar_t> units;  // size + guard units, or empty for a null buffer
    size_t size = 0;

    explicit Buffer(size_t n) : units(n ? n + 4 : 0, kGuard), size(n) {}
    wchar_t* Data() { return size ? units.data() : nullptr; }
    void CheckGuard() const
    {
        for (size_t i = size; i < units.size(); ++i) FUZZ_CHECK(units[i] == kGuard);
    }
    std::wstring Text() const
    {
        if (!size) return std::wstring();
        const std::wstring text(units.data());
        FUZZ_CHECK(text.size() < size);
        return text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    Buffer parts[4] = {Buffer(in.U8() % 8), Buffer(in.U16() % 300), Buffer(in.U16() % 300), Buffer(in.U8() % 40)};
    const size_t outSize = in.U16() % 600;
    const bool nullPath = (in.U8() & 0x0F) == 0x0F;
    const std::wstring path = in.WideUnits(500).c_str();
    const wchar_t* pathArg = nullPath ? nullptr : path.c_str();

    const int result = sys::_wsplitpath_s(pathArg, parts[0].Data(), parts[0].size, parts[1].Data(), parts[1].size,
                                          parts[2].Data(), parts[2].size, parts[3].Data(), parts[3].size);
    std::wstring texts[4];
    for (int i = 0; i < 4; ++i) {
        parts[i].CheckGuard();
        texts[i] = parts[i].Text();
        if (result != 0) FUZZ_CHECK(texts[i].empty());
    }
    if (nullPath) FUZZ_CHECK(result == EINVAL);
    if (result != 0) return 0;

    Buffer out(outSize);
    const int made = sys::_wmakepath_s(out.Data(), out.size, parts[0].Data(), parts[1].Data(), parts[2].Data(),
                                       parts[3].Data());
    out.CheckGuard();
    if (outSize == 0) {
        FUZZ_CHECK(made == EINVAL);
        return 0;
    }
    const std::wstring rebuilt = out.Text();
    if (made != 0) {
        FUZZ_CHECK(rebuilt.empty());
        return 0;
    }
    // With every part kept, the path comes back whole; with some left out,
    // the parts kept come back in order.
    if (parts[0].size && parts[1].size && parts[2].size && parts[3].size) FUZZ_CHECK(rebuilt == path);
    FUZZ_CHECK(rebuilt == texts[0] + texts[1] + texts[2] + texts[3]);
    return 0;
}
