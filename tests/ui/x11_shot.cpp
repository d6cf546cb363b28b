/*
 * Reads screen pixels, size hints and the window list straight from the X server, and sets the
 * input focus, over GDK's default X display. The functions share no state beyond that connection
 * and can be called in any order. When there is nothing to read they return a default-constructed
 * result, so callers see a zero size, false flags or an empty list.
 */
#include "x11_shot.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uitest {

Shot TakeShot(int x, int y, int width, int height) {
    Shot shot;
    Display* dpy = gdk_x11_get_default_xdisplay();
    if (dpy == nullptr) {
        return shot;
    }
    // Waits until the server has handled the requests already sent on this connection, so that
    // earlier drawing is in the image. False keeps queued events.
    XSync(dpy, False);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (img == nullptr) {
        return shot;
    }
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(static_cast<size_t>(width) * height);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            // Rows are packed without padding: at width 4, pixel (1, 2) lands at index 2 * 4 + 1 =
            // 9. The mask drops bits above the low 24.
            shot.rgb[static_cast<size_t>(j) * width + i] =
                static_cast<uint32_t>(XGetPixel(img, i, j) & 0xFFFFFFu);
        }
    }
    XDestroyImage(img);
    return shot;
}

void GiveInputFocus(_GtkWidget* toplevel) {
    // Null until the widget is realized.
    GdkWindow* gw = gtk_widget_get_window(toplevel);
    Display* dpy = gdk_x11_get_default_xdisplay();
    if (gw == nullptr || dpy == nullptr) {
        return;
    }
    // The window must be viewable, or the server answers with a BadMatch error.
    XSetInputFocus(dpy, GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
    XSync(dpy, False);
}

SizeHints ReadSizeHints(_GtkWidget* toplevel) {
    SizeHints out;
    GdkWindow* gw = gtk_widget_get_window(toplevel);
    if (gw == nullptr) {
        return out;
    }
    Display* dpy = gdk_x11_get_default_xdisplay();
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(dpy, GDK_WINDOW_XID(gw), &hints, &supplied) == 0) {
        return out;
    }
    out.hasMin = (hints.flags & PMinSize) != 0;
    out.hasMax = (hints.flags & PMaxSize) != 0;
    // Copied whatever the flags say, so a size means something only when its has flag is true.
    out.minW = hints.min_width;
    out.minH = hints.min_height;
    out.maxW = hints.max_width;
    out.maxH = hints.max_height;
    return out;
}

std::vector<TopWindow> MappedTopWindows() {
    std::vector<TopWindow> out;
    Display* dpy = gdk_x11_get_default_xdisplay();
    if (dpy == nullptr) {
        return out;
    }
    // Windows of other programs may vanish while we read them.
    GdkDisplay* gdisplay = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdisplay);
    XSync(dpy, False);
    Window rootRet = 0, parentRet = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parentRet, &children, &count) == 0) {
        gdk_x11_display_error_trap_pop_ignored(gdisplay);
        return out;
    }
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attr{};
        // A window that has vanished fails here and is skipped, as are unmapped ones.
        if (XGetWindowAttributes(dpy, children[i], &attr) == 0 || attr.map_state != IsViewable) {
            continue;
        }
        TopWindow w;
        w.x = attr.x;
        w.y = attr.y;
        w.width = attr.width;
        w.height = attr.height;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 4096 bytes of title are read. A window
        // without this property is still listed, with an empty title.
        if (XGetWindowProperty(dpy, children[i], netName, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            w.title.assign(reinterpret_cast<const char*>(data), items);
            XFree(data);
        }
        out.push_back(w);
    }
    if (children != nullptr) {
        XFree(children);
    }
    // Brings in outstanding errors while the trap still catches them.
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    return out;
}

} // namespace uitest
