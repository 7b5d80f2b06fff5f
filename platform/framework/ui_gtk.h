// The GTK 3 window, laid out from the dialog template. What a test needs to
// see of it is described by GtkWindowInfo.
#pragma once

#include <string>
#include <vector>

#include "fwui.h"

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

// Null when no GTK window is available (this build, no display).
GtkWindowInfo DescribeGtkWindow(const UiBackend& ui);

}  // namespace fw
