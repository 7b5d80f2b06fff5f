// What the path helpers need from each system (crtpath_posix.cpp,
// crtpath_win32.cpp). crtpath.cpp has checked the arguments: the path and
// every buffer/size pair agree, and `path` of Make is a buffer.
#pragma once

#include <cstddef>

namespace sys::crtpathos {

// _wsplitpath_s's work: 0, or ERANGE when a part does not fit (the caller
// then empties every buffer).
int Split(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize, wchar_t* fname,
          size_t fnameSize, wchar_t* ext, size_t extSize);
// _wmakepath_s's work: 0, or ERANGE with `path` empty.
int Make(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
         const wchar_t* ext);

}  // namespace sys::crtpathos
