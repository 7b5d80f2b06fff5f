// The C run-time's path helpers. On Windows the genuine CRT answers; elsewhere
// they follow its documented contract: 0 on success, EINVAL for a null path or
// a buffer/size pair that disagrees, ERANGE when a part does not fit, and on
// any failure every given buffer is left as an empty string.
#include <cerrno>

#include "crtpath_os.h"
#include "sys.h"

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

}  // namespace

int _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveSize, wchar_t* dir, size_t dirSize,
                  wchar_t* fname, size_t fnameSize, wchar_t* ext, size_t extSize)
{
    const Part parts[4] = {{drive, driveSize}, {dir, dirSize}, {fname, fnameSize}, {ext, extSize}};
    if (!ArgumentsValid(path, parts)) return EINVAL;
    const int result = crtpathos::Split(path, drive, driveSize, dir, dirSize, fname, fnameSize, ext, extSize);
    if (result != 0) ClearAll(parts);
    return result;
}

int _wmakepath_s(wchar_t* path, size_t size, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
                 const wchar_t* ext)
{
    if (!path || size == 0) return EINVAL;
    return crtpathos::Make(path, size, drive, dir, fname, ext);
}

}  // namespace sys
