// The path helpers' work where there is no Windows CRT: its rules, written out.
#include <cerrno>
#include <cwchar>
#include <string_view>

#include "crtpath_os.h"

namespace sys::crtpathos {

namespace {

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

int Split(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize, wchar_t* fname,
          size_t fnameSize, wchar_t* ext, size_t extSize)
{
    wchar_t* const buffers[4] = {drive, dir, fname, ext};
    const size_t sizes[4] = {driveSize, dirSize, fnameSize, extSize};

    std::wstring_view rest(path);
    std::wstring_view pieces[4];
    // A drive is any two characters ending in a colon at index 1; the first character is not
    // checked to be a letter.
    if (rest.size() >= 2 && rest[1] == L':') {
        pieces[0] = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    // The last slash of either kind ends the directory, which keeps that slash: "a/b\c.txt" gives
    // dir "a/b\".
    size_t lastSlash = std::wstring_view::npos;
    for (size_t i = 0; i < rest.size(); ++i)
        if (IsSlash(rest[i])) lastSlash = i;
    if (lastSlash != std::wstring_view::npos) {
        pieces[1] = rest.substr(0, lastSlash + 1);
        rest.remove_prefix(lastSlash + 1);
    }
    // Only the final component is searched, so "x.y/z" has no extension. The extension keeps its
    // dot, and "name." gives ext ".".
    const size_t dot = rest.rfind(L'.');
    if (dot != std::wstring_view::npos) {
        pieces[3] = rest.substr(dot);
        rest = rest.substr(0, dot);
    }
    pieces[2] = rest;

    // Every size is checked before anything is copied, so an ERANGE writes nothing here. A piece
    // needs one more slot for its terminator.
    for (int i = 0; i < 4; ++i)
        if (buffers[i] && pieces[i].size() >= sizes[i]) return ERANGE;
    for (int i = 0; i < 4; ++i) {
        if (!buffers[i]) continue;
        pieces[i].copy(buffers[i], pieces[i].size());
        buffers[i][pieces[i].size()] = L'\0';
    }
    return 0;
}

int Make(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
         const wchar_t* ext)
{
    size_t pos = 0;
    bool fits = true;
    // put always keeps the last slot for the terminator, and once it fails, fits stays false.
    auto put = [&](wchar_t c) {
        if (pos + 1 < size) path[pos++] = c;
        else fits = false;
    };
    auto putAll = [&](const wchar_t* s) {
        for (; *s && fits; ++s) put(*s);
    };

    // Only the drive's first character is used, with a colon added.
    if (drive && *drive) {
        put(drive[0]);
        put(L':');
    }
    if (dir && *dir) {
        putAll(dir);
        const size_t len = std::wcslen(dir);
        // dir is non-empty here, so len - 1 is valid. A backslash is added unless dir already ends
        // in either slash.
        if (!IsSlash(dir[len - 1])) put(L'\\');
    }
    if (fname) putAll(fname);
    if (ext && *ext) {
        // The dot is added only when ext lacks one.
        if (ext[0] != L'.') put(L'.');
        putAll(ext);
    }
    // size is at least 1 (crtpath.cpp refuses 0), so path[0] can be written.
    if (!fits) {
        path[0] = L'\0';
        return ERANGE;
    }
    path[pos] = L'\0';
    return 0;
}

}  // namespace sys::crtpathos
