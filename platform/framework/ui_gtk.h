// The GTK 3 window, laid out from the dialog template. It lives in a module
// of its own (dorv-gtk.so), loaded only when the window is chosen, so that
// the program itself needs no GUI library. What a test needs to see of it is
// described by GtkWindowInfo.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fwuibackend.h"
#include "fwutf8.h"

namespace fw {

struct GtkLabelInfo {
    int nID;
    std::string text;  // UTF-8
    int x, y, cx, cy;  // pixels inside the client area
    float xalign;
    bool bSunken;
    int cxAllocated, cyAllocated;  // what GTK gave the label (or its frame)
    bool bEllipsized;              // the text did not fit
};

struct GtkWindowInfo {
    bool bExists = false;
    bool bVisible = false;
    std::string title;
    int cxClient = 0, cyClient = 0;
    int nBaseX = 0, nBaseY = 0;  // dialog base units used for the layout
    bool bResizable = true;
    bool bHasIcon = false;
    unsigned long xid = 0;  // the X window, 0 off X11
    std::string notice;     // the notice line below the labels, UTF-8; empty when none
    std::vector<GtkLabelInfo> labels;
};

// Empty when `ui` is not a window of the loaded module.
GtkWindowInfo DescribeGtkWindow(const UiBackend& ui);

// Where MakeGtkUi looks for the module; empty: beside the executable, then
// the installed module folder.
void SetGtkModulePath(const std::string& path);

// What the module hands the program. It resolves the framework functions it
// calls (ToUtf8, IconFromHandle, ...) from the program, which exports them.
struct GtkModule {
    const char* pszVersion;  // the project version it was built with
    std::unique_ptr<UiBackend> (*pfnMakeUi)();  // null when no display opens
    GtkWindowInfo (*pfnDescribe)(const UiBackend& ui);
};

// The module's one exported function: extern "C" const GtkModule* dorv_gtk_module().
inline constexpr const char* kGtkModuleEntry = "dorv_gtk_module";
inline constexpr const char* kGtkModuleFile = "dorv-gtk.so";

}  // namespace fw
