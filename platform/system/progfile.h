// The running program's own files: its path, however long, and its
// settings file beside it (its name with ".ini"), for the framework, the
// application, the start-up code and the USB library alike.
#pragma once

#include <string>

namespace progfile {

// Empty when the system cannot tell.
std::wstring ExecutablePath();
// The path with its file name's extension, if any, taken off.
std::wstring WithoutExtension(const std::wstring& path);
// The settings file beside the program at exePath; empty for an empty path.
std::wstring SettingsFileBeside(const std::wstring& exePath);

}  // namespace progfile
