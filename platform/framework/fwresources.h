// Resources as data: dialog templates and icons, registered by the
// application from static objects and looked up by their ids.
#pragma once

#include <cstdint>
#include <vector>

#include "windefs.h"

namespace fw {

struct ControlTemplate {
    int nID;
    const wchar_t* pszClass;  // L"STATIC"
    const wchar_t* pszText;
    DWORD dwStyle;
    DWORD dwExStyle;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    UINT nID;
    const wchar_t* pszCaption;
    DWORD dwStyle;
    DWORD dwExStyle;
    short x, y, cx, cy;  // dialog units
    const wchar_t* pszFont;
    WORD wPointSize;
    const ControlTemplate* pControls;
    int nControls;
};

struct IconImage {
    int cx = 0, cy = 0;
    std::vector<uint32_t> argb;  // row-major, top row first, 0xAARRGGBB
};

struct IconResource {
    UINT nID;
    std::vector<IconImage> (*pfnImages)();  // drawn on demand
};

// The application registers its resources from static objects.
void RegisterDialogTemplate(const DialogTemplate* pTemplate);
const DialogTemplate* FindDialogTemplate(UINT nID);
void RegisterIcon(const IconResource* pIcon);
const IconResource* FindIcon(UINT nID);
// The icon record behind an HICON from CWinApp::LoadIcon, or null.
const IconResource* IconFromHandle(HICON hIcon);

struct ResourceRegistrar {
    explicit ResourceRegistrar(const DialogTemplate* pTemplate) { RegisterDialogTemplate(pTemplate); }
    explicit ResourceRegistrar(const IconResource* pIcon) { RegisterIcon(pIcon); }
};

// Dialog units to pixels with the given base units (Windows' rule).
inline int DluToPixelsX(int nDlu, int nBaseX) { return (nDlu * nBaseX + 2) / 4; }
inline int DluToPixelsY(int nDlu, int nBaseY) { return (nDlu * nBaseY + 4) / 8; }
// The standard base units of an 8-point dialog font at 96 dots per inch.
inline constexpr int kStdBaseUnitX = 6;
inline constexpr int kStdBaseUnitY = 13;

}  // namespace fw
