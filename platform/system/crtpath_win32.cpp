// The path helpers' work on Windows: the genuine CRT.
#include <stdlib.h>

#include "crtpath_os.h"

namespace sys::crtpathos {

// crtpath.cpp has already refused a null path and mismatched buffer/size pairs before this call
// reaches the CRT.
int Split(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize, wchar_t* fname,
          size_t fnameSize, wchar_t* ext, size_t extSize)
{
    return ::_wsplitpath_s(path, drive, driveSize, dir, dirSize, fname, fnameSize, ext, extSize);
}

int Make(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
         const wchar_t* ext)
{
    // crtpath.cpp has already refused a null or zero-size path buffer.
    return ::_wmakepath_s(path, size, drive, dir, fname, ext);
}

}  // namespace sys::crtpathos
