// Wide text to UTF-8 for terminals and toolkits, exported to the window
// module, which links no converter of its own.
#pragma once

#include <string>

namespace fw {

std::string ToUtf8(const std::wstring& text);

}  // namespace fw
