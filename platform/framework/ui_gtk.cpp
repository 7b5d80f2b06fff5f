// The GTK 3 window: caption, size and label places from the dialog template,
// converted from dialog units with the base units of the window's font.
#include "ui_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>

#include "afxwin.h"
#include "dorv_version.h"
#include "fwnotice.h"
#include "fwsignal.h"
#include "fwstartup.h"

namespace fw {

namespace {

// The base units Windows derives from a dialog font: the average width of
// the 52 Latin letters (rounded as Windows does) and the line height.
void FontBaseUnits(GtkWidget* pWidget, int& nBaseX, int& nBaseY)
{
    // Start from the standard base units so a failed layout or an empty measurement still leaves
    // usable values.
    nBaseX = kStdBaseUnitX;
    nBaseY = kStdBaseUnitY;
    PangoLayout* pLayout = gtk_widget_create_pango_layout(pWidget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    if (!pLayout) return;
    int cx = 0, cy = 0;
    pango_layout_get_pixel_size(pLayout, &cx, &cy);
    g_object_unref(pLayout);
    if (cx > 0 && cy > 0) {
        // Halving the width of 26 letters and adding one before halving again gives the average
        // letter width rounded half up: 52 letters 312 pixels wide give 312 / 26 = 12, then (12 +
        // 1) / 2 = 6.
        nBaseX = (cx / 26 + 1) / 2;
        nBaseY = cy;
    }
}

// A GTK backend that owns one top-level window, its fixed container, the template's labels, an
// optional notice label, and the GLib sources that Wait keeps attached between calls.
class GtkUi : public UiBackend {
public:
    // Destroy removes the wait sources and signal targets whose callbacks hold this object's
    // address, so it must run before the object goes away.
    ~GtkUi() override { Destroy(); }

    const char* Name() const override { return "gtk"; }

    bool Create(const DialogTemplate& tmpl, UiSink& sink) override
    {
        m_pTemplate = &tmpl;
        m_pSink = &sink;
        // The window is only created here; it stays hidden until Show(true), which keeps Create's
        // promise of a hidden window.
        m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_pWindow), ToUtf8(tmpl.pszCaption ? tmpl.pszCaption : L"").c_str());
        gtk_window_set_type_hint(GTK_WINDOW(m_pWindow), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_position(GTK_WINDOW(m_pWindow), GTK_WIN_POS_CENTER);

        // The base units are measured on this window's font before any size is derived, because
        // every pixel size below depends on them.
        FontBaseUnits(m_pWindow, m_nBaseX, m_nBaseY);
        m_cxClient = DluToPixelsX(tmpl.cx, m_nBaseX);
        m_cyClient = DluToPixelsY(tmpl.cy, m_nBaseY);

        GtkWidget* pFixed = gtk_fixed_new();
        m_pFixed = pFixed;
        // The template's own height is kept apart from the client height, so notices are placed
        // under the labels and the client height can be rebuilt from it.
        m_cyTemplate = m_cyClient;
        gtk_widget_set_size_request(pFixed, m_cxClient, m_cyClient);
        // Both the least and the largest size are pinned to the template's client size before any
        // notice is shown.
        FixSize();
        gtk_container_add(GTK_CONTAINER(m_pWindow), pFixed);

        for (int i = 0; i < tmpl.nControls; ++i) {
            const ControlTemplate& ctl = tmpl.pControls[i];
            Label label;
            label.nID = ctl.nID;
            label.pLabel = gtk_label_new(ToUtf8(ctl.pszText ? ctl.pszText : L"").c_str());
            // SS_CENTER is style bit 0; otherwise left-aligned.
            label.xalign = (ctl.dwStyle & 0x3u) == 0x1u ? 0.5f : 0.0f;
            gtk_label_set_xalign(GTK_LABEL(label.pLabel), label.xalign);
            gtk_label_set_yalign(GTK_LABEL(label.pLabel), 0.0f);
            gtk_label_set_ellipsize(GTK_LABEL(label.pLabel), PANGO_ELLIPSIZE_END);
            label.x = DluToPixelsX(ctl.x, m_nBaseX);
            label.y = DluToPixelsY(ctl.y, m_nBaseY);
            label.cx = DluToPixelsX(ctl.cx, m_nBaseX);
            label.cy = DluToPixelsY(ctl.cy, m_nBaseY);
            label.bSunken = (ctl.dwExStyle & 0x00020000u) != 0;  // WS_EX_STATICEDGE
            GtkWidget* pPlaced = label.pLabel;
            if (label.bSunken) {
                pPlaced = gtk_frame_new(nullptr);
                gtk_frame_set_shadow_type(GTK_FRAME(pPlaced), GTK_SHADOW_IN);
                gtk_container_add(GTK_CONTAINER(pPlaced), label.pLabel);
                // The frame has the template's size; the text inside may not widen it.
                gtk_widget_set_size_request(label.pLabel, 1, -1);
            }
            gtk_widget_set_size_request(pPlaced, label.cx, label.cy);
            label.pPlaced = pPlaced;
            gtk_fixed_put(GTK_FIXED(pFixed), pPlaced, label.x, label.y);
            m_labels.push_back(label);
        }

        // Each handler receives this object as its data, so the handlers are only valid while the
        // window lives and this object owns it.
        g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDelete), this);
        g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(OnKey), this);
        g_signal_connect(m_pWindow, "window-state-event", G_CALLBACK(OnState), this);
        g_signal_connect(m_pWindow, "realize", G_CALLBACK(OnRealize), this);
        // Only the container and its labels are shown; the window itself still waits for Show.
        gtk_widget_show_all(pFixed);
        return true;
    }

    void Destroy() override
    {
        // First: a readable descriptor's watch would keep the drain below busy.
        RemoveWaitSources();
        // Without a window there is nothing to destroy, so a second call only clears the labels
        // and the sink.
        if (m_pWindow) {
            gtk_widget_destroy(m_pWindow);
            m_pWindow = nullptr;
            m_pFixed = nullptr;
            m_pNotice = nullptr;
            m_notices.clear();
            // Let the server see the window go.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        m_labels.clear();
        m_pSink = nullptr;
    }

    void SetControlText(int nID, const std::wstring& text) override
    {
        // An unchanged text would still lay the window out again and ask
        // the server where it is.
        const std::string utf8 = ToUtf8(text);
        // Several labels may share an ID, and each one with a different text is set.
        for (Label& l : m_labels)
            if (l.nID == nID && utf8 != gtk_label_get_text(GTK_LABEL(l.pLabel)))
                gtk_label_set_text(GTK_LABEL(l.pLabel), utf8.c_str());
    }

    void Show(bool bShow) override
    {
        if (!m_pWindow) return;
        if (bShow)
            gtk_widget_show(m_pWindow);
        else
            gtk_widget_hide(m_pWindow);
    }

    // Below the template's labels, as wide as they are; the window grows to
    // hold it. A box would block the pump, and the labels keep their texts.
    void ShowNotice(const std::wstring& text) override
    {
        // A missing or hidden window cannot show the notice, so it goes to standard error, as the
        // base class does.
        if (!m_pWindow || !gtk_widget_get_visible(m_pWindow)) {
            WriteNoticeToStandardError(text);
            return;
        }
        // Notices accumulate, one per line, and the whole text is set again each time.
        if (!m_notices.empty()) m_notices += "\n";
        m_notices += ToUtf8(text);
        // Margins of 7 dialog units on the left and right; the notice gets the client width minus
        // both.
        int x = DluToPixelsX(7, m_nBaseX);
        int cx = m_cxClient - 2 * x;
        // The notice label is made once, at the first notice, and placed at the bottom of the
        // template's area.
        if (!m_pNotice) {
            m_pNotice = gtk_label_new(nullptr);
            gtk_label_set_xalign(GTK_LABEL(m_pNotice), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(m_pNotice), 0.0f);
            gtk_label_set_line_wrap(GTK_LABEL(m_pNotice), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(m_pNotice), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_selectable(GTK_LABEL(m_pNotice), TRUE);
            gtk_widget_set_size_request(m_pNotice, cx, -1);
            gtk_fixed_put(GTK_FIXED(m_pFixed), m_pNotice, x, m_cyTemplate);
            gtk_widget_show(m_pNotice);
        }
        gtk_label_set_text(GTK_LABEL(m_pNotice), m_notices.c_str());
        int cyNatural = 0;
        // The height the wrapped text needs at this width decides the new client height.
        gtk_widget_get_preferred_height_for_width(m_pNotice, cx, nullptr, &cyNatural);
        // Example: a template 100 pixels tall and a notice 34 pixels tall give 134 pixels plus a
        // bottom margin of 7 dialog units.
        m_cyClient = m_cyTemplate + cyNatural + DluToPixelsY(7, m_nBaseY);
        gtk_widget_set_size_request(m_pFixed, m_cxClient, m_cyClient);
        // The size hints are pinned again to the grown client size; otherwise the window manager
        // would keep the old height.
        FixSize();
    }

    void SetIcon(HICON hIcon, bool) override
    {
        const IconResource* pIcon = IconFromHandle(hIcon);
        // Without a window, a known icon or its image list there is nothing to set.
        if (!m_pWindow || !pIcon || !pIcon->pfnImages) return;
        GList* pList = nullptr;
        for (const IconImage& img : pIcon->pfnImages()) {
            // Each image becomes an 8-bit RGBA pixbuf of the same size.
            GdkPixbuf* pPix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, img.cx, img.cy);
            guchar* pPixels = gdk_pixbuf_get_pixels(pPix);
            int nStride = gdk_pixbuf_get_rowstride(pPix);
            for (int y = 0; y < img.cy; ++y)
                for (int x = 0; x < img.cx; ++x) {
                    // Pixels are read row by row, img.cx per row; the pixbuf's row stride may be
                    // wider than 4 * cx.
                    uint32_t argb = img.argb[static_cast<size_t>(y * img.cx + x)];
                    guchar* p = pPixels + y * nStride + x * 4;
                    // ARGB is unpacked into GDK's R, G, B, A byte order: 0x80FF0000 gives bytes
                    // FF, 00, 00, 80.
                    p[0] = static_cast<guchar>(argb >> 16);
                    p[1] = static_cast<guchar>(argb >> 8);
                    p[2] = static_cast<guchar>(argb);
                    p[3] = static_cast<guchar>(argb >> 24);
                }
            pList = g_list_append(pList, pPix);
        }
        gtk_window_set_icon_list(GTK_WINDOW(m_pWindow), pList);
        // The window holds its own references to the pixbufs, so the list and this code's
        // references are released.
        g_list_free_full(pList, g_object_unref);
        m_bHasIcon = true;
    }

    bool IsIconic() const override { return m_bIconic; }

    RECT ClientRect() const override { return RECT{0, 0, m_cxClient, m_cyClient}; }

    // The wait's sources stay attached from one wait to the next: adding
    // and removing them each time wakes the main loop for nothing.
    void Wait(DWORD nMs) override
    {
        if (!m_pWindow) return;
        // The watched descriptors are rebuilt only when the set from WakeDescriptors changed.
        WatchWakeDescriptors();
        // The deadline source is created and attached once, then reused by every later wait.
        if (!m_pDeadline) {
            static GSourceFuncs funcs = {DeadlinePrepare, DeadlineCheck, DeadlineDispatch, nullptr, nullptr, nullptr};
            m_pDeadline = reinterpret_cast<DeadlineSource*>(g_source_new(&funcs, sizeof(DeadlineSource)));
            g_source_attach(&m_pDeadline->base, nullptr);
        }
        // Example: nMs = 250 sets the moment 250000 microseconds after now; INFINITE leaves it
        // unarmed at -1.
        m_pDeadline->nDue = nMs == INFINITE ? -1 : g_get_monotonic_time() + gint64{nMs} * 1000;
        m_pDeadline->bDue = false;
        // Input and fired flags are reset so only events from this wait can end it.
        m_bInput = false;
        for (auto& w : m_watches) w->bFired = false;
        while (!m_pDeadline->bDue && !m_bInput && m_pWindow) g_main_context_iteration(nullptr, TRUE);
        // Disarming keeps the deadline from firing while no wait is running.
        m_pDeadline->nDue = -1;
        // Each descriptor is told whether its watch fired during this wait.
        for (auto& w : m_watches) WakeDescriptorWaited(w->fd, w->bFired);
    }

    // A snapshot of the window's state for whoever holds the backend through DescribeModuleUi;
    // empty when no window exists.
    GtkWindowInfo Describe() const
    {
        GtkWindowInfo info;
        if (!m_pWindow) return info;
        info.bExists = true;
        info.bVisible = gtk_widget_get_visible(m_pWindow);
        const char* pszTitle = gtk_window_get_title(GTK_WINDOW(m_pWindow));
        info.title = pszTitle ? pszTitle : "";
        info.cxClient = m_cxClient;
        info.cyClient = m_cyClient;
        info.nBaseX = m_nBaseX;
        info.nBaseY = m_nBaseY;
        // Once FixSize has run the window counts as not resizable, even though GTK's own flag
        // still allows resizing.
        info.bResizable = gtk_window_get_resizable(GTK_WINDOW(m_pWindow)) && !m_bFixedSize;
        info.bHasIcon = m_bHasIcon;
        info.notice = m_notices;
#ifdef GDK_WINDOWING_X11
        GdkWindow* pGdk = gtk_widget_get_window(m_pWindow);
        if (pGdk && GDK_IS_X11_WINDOW(pGdk)) info.xid = GDK_WINDOW_XID(pGdk);
#endif
        for (const Label& l : m_labels) {
            GtkAllocation placed, text;
            gtk_widget_get_allocation(l.pPlaced, &placed);
            gtk_widget_get_allocation(l.pLabel, &text);
            // The last field tells whether the label's text is cut with an ellipsis at its current
            // width.
            info.labels.push_back(GtkLabelInfo{l.nID, gtk_label_get_text(GTK_LABEL(l.pLabel)), l.x, l.y, l.cx, l.cy,
                                               l.xalign, l.bSunken, placed.width, placed.height,
                                               gtk_label_get_layout(GTK_LABEL(l.pLabel)) &&
                                                   pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(l.pLabel)))});
        }
        return info;
    }

private:
    struct Label {
        int nID = 0;
        GtkWidget* pLabel = nullptr;
        // The frame, when the label is sunken, is what gets the template's size and place.
        GtkWidget* pPlaced = nullptr;  // the label or its frame
        // Pixel positions and sizes, converted from the template's dialog units.
        int x = 0, y = 0, cx = 0, cy = 0;
        float xalign = 0;
        bool bSunken = false;
    };

    // One watched descriptor; held through unique_ptr so the address given to OnWake stays the
    // same when the vector grows.
    struct Watch {
        GtkUi* pSelf = nullptr;
        int fd = -1;
        guint nSource = 0;
        bool bFired = false;
    };
    // A timer whose moment each wait sets, without re-attaching it.
    struct DeadlineSource {
        // GSource must come first: g_source_new allocates the whole struct and the callbacks cast
        // the GSource pointer back to it.
        GSource base;
        gint64 nDue;  // monotonic microseconds, -1: none
        bool bDue;
    };

    // A fixed frame as the dialog template has, told to the window manager
    // as equal least and largest sizes: a window made not resizable instead
    // is laid out anew, and its place and the monitor's work area asked of
    // the server, at every change of a label.
    void FixSize()
    {
        // Equal least and largest sizes are set from the current client size.
        GdkGeometry geometry{};
        geometry.min_width = geometry.max_width = m_cxClient;
        geometry.min_height = geometry.max_height = m_cyClient;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_pWindow), nullptr, &geometry,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        m_bFixedSize = true;
    }

    // The device monitor and the signal pipe end the wait like input.
    void WatchWakeDescriptors()
    {
        const std::vector<int> fds = WakeDescriptors();
        // The comparison is by order, and any difference rebuilds every watch.
        bool bSame = fds.size() == m_watches.size();
        for (size_t i = 0; bSame && i < fds.size(); ++i) bSame = m_watches[i]->fd == fds[i];
        if (bSame) return;
        RemoveWatches();
        for (int fd : fds) {
            auto w = std::make_unique<Watch>();
            w->pSelf = this;
            w->fd = fd;
            w->nSource = g_unix_fd_add(fd, G_IO_IN, OnWake, w.get());
            m_watches.push_back(std::move(w));
        }
    }

    void RemoveWatches()
    {
        // Removing the sources from GLib comes before the Watch objects they point at are freed.
        for (auto& w : m_watches) g_source_remove(w->nSource);
        m_watches.clear();
    }

    void RemoveWaitSources()
    {
        RemoveWatches();
        if (m_pDeadline) {
            // Destroy detaches the source from the context, and unref drops the reference
            // g_source_new returned.
            g_source_destroy(&m_pDeadline->base);
            g_source_unref(&m_pDeadline->base);
            m_pDeadline = nullptr;
        }
    }

    static gboolean OnWake(gint, GIOCondition, gpointer p)
    {
        auto* w = static_cast<Watch*>(p);
        // G_SOURCE_CONTINUE keeps the watch for later waits; the flag records that this descriptor
        // became readable.
        w->bFired = true;
        w->pSelf->m_bInput = true;
        return G_SOURCE_CONTINUE;
    }

    static gboolean DeadlinePrepare(GSource* pSource, gint* pTimeout)
    {
        auto* d = reinterpret_cast<DeadlineSource*>(pSource);
        // An unarmed deadline never becomes ready and puts no limit on the poll.
        if (d->nDue < 0) {
            *pTimeout = -1;
            return FALSE;
        }
        const gint64 nLeft = d->nDue - g_get_monotonic_time();
        *pTimeout = nLeft <= 0 ? 0 : static_cast<gint>(std::min<gint64>((nLeft + 999) / 1000, G_MAXINT));
        // A deadline already past is ready at once, without polling.
        return nLeft <= 0;
    }

    static gboolean DeadlineCheck(GSource* pSource)
    {
        auto* d = reinterpret_cast<DeadlineSource*>(pSource);
        // After the poll the source is ready only if armed and its moment has come.
        return d->nDue >= 0 && d->nDue <= g_get_monotonic_time();
    }

    static gboolean DeadlineDispatch(GSource* pSource, GSourceFunc, gpointer)
    {
        auto* d = reinterpret_cast<DeadlineSource*>(pSource);
        // Marking the deadline reached ends the wait loop, and disarming it stops the source from
        // dispatching again.
        d->bDue = true;
        d->nDue = -1;
        return G_SOURCE_CONTINUE;
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p)
    {
        GtkUi* self = static_cast<GtkUi*>(p);
        // A close request ends the current wait like any other input.
        self->m_bInput = true;
        if (self->m_pSink) self->m_pSink->OnUiCommand(IDCANCEL);
        return TRUE;  // the framework destroys the window when the dialog ends
    }

    static gboolean OnKey(GtkWidget*, GdkEventKey* pEvent, gpointer p)
    {
        GtkUi* self = static_cast<GtkUi*>(p);
        // After Destroy cleared the sink, keys are left to GTK.
        if (!self->m_pSink) return FALSE;
        self->m_bInput = true;
        switch (pEvent->keyval) {
        case GDK_KEY_Escape:
            self->m_pSink->OnUiCommand(IDCANCEL);
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            self->m_pSink->OnUiCommand(IDOK);
            return TRUE;
        default: {
            // Keys without a character, such as arrows, map to 0, go to no hook and are passed on
            // unhandled.
            guint32 ch = gdk_keyval_to_unicode(pEvent->keyval);
            if (ch) CallKeyHook(static_cast<int>(ch));
            return ch != 0;
        }
        }
    }

    static gboolean OnState(GtkWidget*, GdkEventWindowState* pEvent, gpointer p)
    {
        // The iconified bit alone is recorded; other state changes leave IsIconic false.
        static_cast<GtkUi*>(p)->m_bIconic = (pEvent->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    // A caption with a close box only, as the dialog's style asks.
    static void OnRealize(GtkWidget* pWidget, gpointer)
    {
        GdkWindow* pGdk = gtk_widget_get_window(pWidget);
        if (!pGdk) return;
        // The window manager is asked to allow only moving and closing, with a border, a title and
        // a window menu.
        gdk_window_set_functions(pGdk, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
        gdk_window_set_decorations(pGdk, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
    }

    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pFixed = nullptr;
    GtkWidget* m_pNotice = nullptr;
    std::string m_notices;  // UTF-8, one notice a line
    int m_cyTemplate = 0;
    UiSink* m_pSink = nullptr;
    std::vector<Label> m_labels;
    int m_nBaseX = kStdBaseUnitX, m_nBaseY = kStdBaseUnitY;
    int m_cxClient = 0, m_cyClient = 0;
    bool m_bIconic = false;
    bool m_bInput = false;
    bool m_bHasIcon = false;
    bool m_bFixedSize = false;
    std::vector<std::unique_ptr<Watch>> m_watches;
    DeadlineSource* m_pDeadline = nullptr;
};

}  // namespace

namespace {

std::unique_ptr<UiBackend> MakeModuleUi()
{
    // GTK is initialised at most once per process; later calls reuse the first result.
    static bool s_bTried = false, s_bOk = false;
    if (!s_bTried) {
        s_bTried = true;
        // Two labels need no OpenGL: without this GDK loads the GL driver
        // at start (tens of megabytes with a software one). A value the
        // user set is kept.
        g_setenv("GDK_GL", "disable", FALSE);
        // gtk_init_check returns false instead of exiting when no display can be opened, so a null
        // backend reports that case.
        s_bOk = gtk_init_check(nullptr, nullptr);
    }
    if (!s_bOk) return nullptr;
    return std::make_unique<GtkUi>();
}

GtkWindowInfo DescribeModuleUi(const UiBackend& ui)
{
    // Any other backend gives an empty description with bExists false.
    if (const GtkUi* p = dynamic_cast<const GtkUi*>(&ui)) return p->Describe();
    return GtkWindowInfo{};
}

}  // namespace

}  // namespace fw

// Exported with C linkage and default visibility so the module can be found by this unmangled
// name.
extern "C" __attribute__((visibility("default"))) const fw::GtkModule* dorv_gtk_module()
{
    // A single static record with DORV_VERSION and the two module functions; the returned address
    // stays valid while the module is loaded.
    static const fw::GtkModule s_module{DORV_VERSION, fw::MakeModuleUi, fw::DescribeModuleUi};
    return &s_module;
}
