// The dialog template and the application icon as the framework reads them;
// tavrel.rc holds the same template for the Windows resource compiler.
#include <cmath>

#include "fwresources.h"
#include "resource.h"
#include "tavrelicon.h"

namespace {

// Local copies of Windows style bits, each named with a trailing underscore; the dialog's extended
// style and the status control's extended style are built from them.
#define DS_SETFONT_ 0x40u
#define DS_MODALFRAME_ 0x80u
#define DS_FIXEDSYS_ 0x08u
#define DS_CENTER_ 0x800u
#define DS_CENTERMOUSE_ 0x1000u
#define WS_POPUP_ 0x80000000u
#define WS_VISIBLE_ 0x10000000u
#define WS_CAPTION_ 0x00C00000u
#define WS_SYSMENU_ 0x00080000u
#define WS_EX_APPWINDOW_ 0x00040000u
#define WS_EX_STATICEDGE_ 0x00020000u

const fw::ControlTemplate s_controls[] = {
    {IDC_STATIC_TIME, L"STATIC", L"Initialing...", 0x50020001u, 0, 7, 7, 155, 14},
    {IDC_STATIC_STATUS, L"STATIC", L"Not connected", 0x50020000u, WS_EX_STATICEDGE_, 7, 24, 155, 12},
};

// The dialog's style is written below as a single literal; this check fails the build if that
// literal ever stops equalling the OR of the named flags.
static_assert((WS_POPUP_ | WS_VISIBLE_ | WS_CAPTION_ | WS_SYSMENU_ | DS_CENTERMOUSE_ | DS_CENTER_ | DS_MODALFRAME_ |
               DS_SETFONT_ | DS_FIXEDSYS_) == 0x90C818C8u);

// The count 2 after s_controls must equal the number of entries in that array.
const fw::DialogTemplate s_dialog = {
    IDD_TAVREL_DIALOG, L"DORV", 0x90C818C8u, WS_EX_APPWINDOW_, 0, 0, 169, 43, L"MS Shell Dlg", 8,
    s_controls,        2,
};

const fw::IconResource s_icon = {IDR_MAINFRAME, &TavrelIconImages};

// These namespace-scope objects are constructed during static initialization and pass the dialog
// and the icon to fw::ResourceRegistrar; nothing else in this file refers to them.
const fw::ResourceRegistrar s_regDialog(&s_dialog);
const fw::ResourceRegistrar s_regIcon(&s_icon);

}  // namespace
