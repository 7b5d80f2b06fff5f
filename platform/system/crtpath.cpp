// The C run-time's path helpers. On Windows the genuine CRT answers; elsewhere
// they follow its documented contract: 0 on success, EINVAL for a null path or
// a buffer/size pair that disagrees, ERANGE when a part does not fit, and on
// any failure every given buffer is left as an empty string.
#include <cerrno>
#include <cwchar>
#include <string_view>

#include "sys.h"

#if defined(_WIN32)
#include <stdlib.h>
#endif

namespace sys {

namespace {

struct Part {
    wchar_t* buffer;
    size_t size;
};

void ClearAll(const Part (&parts)[4])
{
    for (const Part& p : parts)
        if (p.buffer && p.size) p.buffer[0] = L'\0';
}

// Bad arguments are answered here on every build: the Windows CRT would
// otherwise hand them to its invalid-parameter handler, which may end the
// process.
bool ArgumentsValid(const wchar_t* path, const Part (&parts)[4])
{
    bool consistent = path != nullptr;
    for (const Part& p : parts)
        if ((p.buffer == nullptr) != (p.size == 0)) consistent = false;
    if (!consistent) ClearAll(parts);
    return consistent;
}

[[maybe_unused]] bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

#if defined(_WIN32)

int _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize,
                  wchar_t* fname, size_t fnameSize, wchar_t* ext, size_t extSize)
{
    const Part parts[4] = {{drive, driveSize}, {dir, dirSize}, {fname, fnameSize}, {ext, extSize}};
    if (!ArgumentsValid(path, parts)) return EINVAL;
    return ::_wsplitpath_s(path, drive, driveSize, dir, dirSize, fname, fnameSize, ext, extSize);
}

int _wmakepath_s(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
                 const wchar_t* ext)
{
    if (!path || size == 0) return EINVAL;
    return ::_wmakepath_s(path, size, drive, dir, fname, ext);
}

#else

int _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize,
                  wchar_t* fname, size_t fnameSize, wchar_t* ext, size_t extSize)
{
    const Part parts[4] = {{drive, driveSize}, {dir, dirSize}, {fname, fnameSize}, {ext, extSize}};
    if (!ArgumentsValid(path, parts)) return EINVAL;

    std::wstring_view rest(path);
    std::wstring_view pieces[4];
    if (rest.size() >= 2 && rest[1] == L':') {
        pieces[0] = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    size_t lastSlash = std::wstring_view::npos;
    for (size_t i = 0; i < rest.size(); ++i)
        if (IsSlash(rest[i])) lastSlash = i;
    if (lastSlash != std::wstring_view::npos) {
        pieces[1] = rest.substr(0, lastSlash + 1);
        rest.remove_prefix(lastSlash + 1);
    }
    const size_t dot = rest.rfind(L'.');
    if (dot != std::wstring_view::npos) {
        pieces[3] = rest.substr(dot);
        rest = rest.substr(0, dot);
    }
    pieces[2] = rest;

    for (int i = 0; i < 4; ++i) {
        if (parts[i].buffer && pieces[i].size() >= parts[i].size) {
            ClearAll(parts);
            return ERANGE;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!parts[i].buffer) continue;
        pieces[i].copy(parts[i].buffer, pieces[i].size());
        parts[i].buffer[pieces[i].size()] = L'\0';
    }
    return 0;
}

int _wmakepath_s(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
                 const wchar_t* ext)
{
    if (!path || size == 0) return EINVAL;
    size_t pos = 0;
    bool fits = true;
    auto put = [&](wchar_t c) {
        if (pos + 1 < size) path[pos++] = c;
        else fits = false;
    };
    auto putAll = [&](const wchar_t* s) {
        for (; *s && fits; ++s) put(*s);
    };

    if (drive && *drive) {
        put(drive[0]);
        put(L':');
    }
    if (dir && *dir) {
        putAll(dir);
        const size_t len = std::wcslen(dir);
        if (!IsSlash(dir[len - 1])) put(L'\\');
    }
    if (fname) putAll(fname);
    if (ext && *ext) {
        if (ext[0] != L'.') put(L'.');
        putAll(ext);
    }
    if (!fits) {
        path[0] = L'\0';
        return ERANGE;
    }
    path[pos] = L'\0';
    return 0;
}

#endif

}  // namespace sys
