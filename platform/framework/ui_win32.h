// The Windows dialog backend (ui_win32.cpp).
#pragma once

#include <memory>

#include "fwuibackend.h"

namespace fw {

// The dialog from the executable's compiled resource template.
std::unique_ptr<UiBackend> MakeWin32Ui();
// Its window while it exists (tests).
HWND Win32UiWindow(const UiBackend& ui);
// The static text that notices go to, made with the first notice.
inline constexpr int kNoticeControlId = 1002;

}  // namespace fw
