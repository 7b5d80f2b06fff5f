// Paths on Windows: file names are wide text already.
#include "textconv.h"

namespace textconv {

std::wstring FromPath(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path ToPath(std::wstring_view name) { return std::filesystem::path(std::wstring(name)); }

}  // namespace textconv
