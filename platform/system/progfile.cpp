#include "progfile.h"

#include <algorithm>
#include <vector>

#include "sys.h"

namespace progfile {

std::wstring ExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n = 0;
    // A path that fills the buffer may have been cut short: grow and retry,
    // up to the longest path the system has.
    for (;;) {
        n = sys::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size() - 1 || buffer.size() >= 32768) break;
        buffer.resize(buffer.size() * 2);
    }
    return std::wstring(buffer.data(), std::min<size_t>(n, buffer.size()));
}

std::wstring WithoutExtension(const std::wstring& path)
{
    size_t nNameStart = path.find_last_of(L"\\/");
    nNameStart = nNameStart == std::wstring::npos ? 0 : nNameStart + 1;
    const size_t nDot = path.rfind(L'.');
    return nDot != std::wstring::npos && nDot >= nNameStart ? path.substr(0, nDot) : path;
}

std::wstring SettingsFileBeside(const std::wstring& exePath)
{
    return exePath.empty() ? std::wstring() : WithoutExtension(exePath) + L".ini";
}

}  // namespace progfile
