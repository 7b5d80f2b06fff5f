// The built DORV.exe's path in Windows form, for the tests that start or
// read it under Wine.
#pragma once

#include <algorithm>
#include <string>

namespace wintest {

// CTest hands the path in the build machine's form; under Wine a path from
// the root lies on drive Z:.
inline std::wstring ExecutablePath()
{
    std::string path = DORV_EXECUTABLE;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::wstring w(path.begin(), path.end());
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}

}  // namespace wintest
