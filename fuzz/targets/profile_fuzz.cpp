// Setting files: arbitrary file contents read with arbitrary section and key
// names into buffers of every size. The text handed back must be terminated
// inside the buffer, nothing may be written past it, and a short buffer must
// give exactly the start of what a roomy one gives.
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "profile.h"
#include "textconv.h"

namespace {

constexpr wchar_t kGuard = static_cast<wchar_t>(0x5A5A);
constexpr size_t kGuardUnits = 8;

// Names the program really asks for, and their look-alikes, so that the
// fuzzer reaches the found-key paths without having to guess them.
const wchar_t* const kNames[] = {L"AppConfig", L"appconfig", L" AppConfig ", L"Show", L"SendDateTimeCycle",
                                 L"PID",       L"VID",       L"",            L"[AppConfig]"};

// A name from the list, from the input, or null.
bool ReadName(fuzz::Input& in, std::wstring& out)
{
    const uint8_t choice = in.U8();
    if (choice < 0x20) return false;
    if (choice < 0x80) {
        out = kNames[choice % (sizeof(kNames) / sizeof(kNames[0]))];
    } else {
        const std::vector<uint8_t> raw = in.Sized(48);
        out = textconv::FromUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
        // A name is a C string: it ends at its first zero.
        out = out.c_str();
    }
    return true;
}

struct Read {
    DWORD result = 0;
    DWORD error = 0;
    std::vector<wchar_t> text;  // the buffer, guard words stripped
};

Read ReadString(const std::string_view* contents, const wchar_t* section, const wchar_t* key, const wchar_t* def,
                DWORD nSize)
{
    std::vector<wchar_t> buffer(nSize + kGuardUnits, kGuard);
    Read r;
    r.result = sysprofile::GetStringFromBytes(contents, section, key, def, buffer.data(), nSize, &r.error);
    for (size_t i = nSize; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuard);
    buffer.resize(nSize);
    r.text = std::move(buffer);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const DWORD nSize = 1 + in.U16() % 600;
    const bool missingFile = (in.U8() & 0x0F) == 0x0F;
    std::wstring section, key, def;
    const bool hasSection = ReadName(in, section);
    const bool hasKey = ReadName(in, key);
    const bool hasDefault = ReadName(in, def);
    const INT nDefault = static_cast<INT>(in.U32());
    const std::string_view file = in.RestView();
    const std::string_view* contents = missingFile ? nullptr : &file;

    const wchar_t* pszSection = hasSection ? section.c_str() : nullptr;
    const wchar_t* pszKey = hasKey ? key.c_str() : nullptr;
    const wchar_t* pszDefault = hasDefault ? def.c_str() : nullptr;

    const Read cut = ReadString(contents, pszSection, pszKey, pszDefault, nSize);
    // Room for any answer: no text or list is longer than the file's
    // characters with a terminator after each, or than a default.
    const DWORD kLargeSize = static_cast<DWORD>(2 * file.size() + 2 * def.size() + 16);
    const Read roomy = ReadString(contents, pszSection, pszKey, pszDefault, kLargeSize);
    FUZZ_CHECK(cut.result < nSize);
    FUZZ_CHECK(cut.text[cut.result] == L'\0');
    FUZZ_CHECK(roomy.result < kLargeSize - 2);

    // Without a section the answer is the list of sections; without a key it
    // is the section's key list, or the default when there is no such section.
    const bool list = pszSection == nullptr;
    const bool maybeList = list || pszKey == nullptr;
    if (roomy.result + 1 <= nSize) {
        // It fitted: the same answer as with room to spare.
        FUZZ_CHECK(cut.result == roomy.result);
        FUZZ_CHECK(cut.error != ERROR_MORE_DATA);
        FUZZ_CHECK(std::wmemcmp(cut.text.data(), roomy.text.data(), cut.result + 1) == 0);
    } else {
        FUZZ_CHECK(cut.error == ERROR_MORE_DATA);
        if (list) {
            // A cut list still ends in two terminators, the last two places.
            FUZZ_CHECK(nSize < 2 ? cut.result == 0 : cut.result == nSize - 2);
            if (nSize >= 2) FUZZ_CHECK(cut.text[nSize - 1] == L'\0' && cut.text[nSize - 2] == L'\0');
        } else if (maybeList) {
            FUZZ_CHECK(cut.result == nSize - 1 || cut.result + 2 == nSize || (nSize < 2 && cut.result == 0));
        } else {
            FUZZ_CHECK(cut.result == nSize - 1);
        }
        FUZZ_CHECK(std::wmemcmp(cut.text.data(), roomy.text.data(), cut.result) == 0);
    }
    if (list) {
        // Every list is double-terminated, also an empty one.
        FUZZ_CHECK(roomy.text[roomy.result] == L'\0');
        FUZZ_CHECK(roomy.result == 0 ? roomy.text[1] == L'\0' : roomy.text[roomy.result - 1] == L'\0');
    }

    DWORD intError = 0;
    const UINT n = sysprofile::GetIntFromBytes(contents, pszSection, pszKey, nDefault, &intError);
    if (missingFile) {
        FUZZ_CHECK(n == static_cast<UINT>(nDefault));
        FUZZ_CHECK(intError == ERROR_FILE_NOT_FOUND);
    }
    return 0;
}
