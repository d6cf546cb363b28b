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
            shot.rgb[static_cast<size_t>(j) * width + i] =
                static_cast<uint32_t>(XGetPixel(img, i, j) & 0xFFFFFFu);
        }
    }
    XDestroyImage(img);
    return shot;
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
    out.minW = hints.min_width;
    out.minH = hints.min_height;
    out.maxW = hints.max_width;
    out.maxH = hints.max_height;
    return out;
}

} // namespace uitest
