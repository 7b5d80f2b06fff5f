// Paths on a system whose file names are bytes: the host-name form.
#include "textconv.h"

namespace textconv {

std::wstring FromPath(const std::filesystem::path& path) { return FromHost(path.native()); }

std::filesystem::path ToPath(std::wstring_view name) { return std::filesystem::path(ToHost(name)); }

}  // namespace textconv
