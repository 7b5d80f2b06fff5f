// Kept apart: the X headers define names (None, Status, ...) that clash
// with the rest of the tests.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

std::string ServerSideTitle(unsigned long xid)
{
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay) return {};
    std::string title;
    XTextProperty prop;
    if (XGetWMName(pDisplay, static_cast<Window>(xid), &prop) && prop.value) {
        title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    XCloseDisplay(pDisplay);
    return title;
}

// The window-manager functions the window allows (the Motif hints GDK
// writes); -1 when the window carries none.
long ServerSideWmFunctions(unsigned long xid)
{
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay) return -1;
    long nFunctions = -1;
    Atom hints = XInternAtom(pDisplay, "_MOTIF_WM_HINTS", True);
    Atom type = 0;
    int nFormat = 0;
    unsigned long nItems = 0, nAfter = 0;
    unsigned char* pData = nullptr;
    if (hints != None &&
        XGetWindowProperty(pDisplay, static_cast<Window>(xid), hints, 0, 5, False, AnyPropertyType, &type, &nFormat,
                           &nItems, &nAfter, &pData) == Success &&
        pData && nFormat == 32 && nItems >= 2) {
        const long* pValues = reinterpret_cast<const long*>(pData);
        if (pValues[0] & 1) nFunctions = pValues[1];  // flags: functions present
    }
    if (pData) XFree(pData);
    XCloseDisplay(pDisplay);
    return nFunctions;
}
