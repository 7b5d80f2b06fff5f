// Process-wide settings that start-up hands the framework before the dialog
// runs: the setting file named on the command line and the key hook.
#pragma once

#include <functional>
#include <string>

namespace fw {

// --config: when set, DoModal replaces the application's profile name with
// this path (right after InitInstance has computed its own).
void SetProfileOverride(const std::wstring& path);
const std::wstring& ProfileOverride();

// Keys that no backend consumes itself ('u' in the simulated demo).
void SetKeyHook(std::function<void(int)> hook);
void CallKeyHook(int nKey);

}  // namespace fw
