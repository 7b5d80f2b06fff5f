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
