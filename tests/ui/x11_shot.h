// Screen reading for the window tests, kept apart so X11's macros stay out
// of the test sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct _GtkWidget;

namespace uitest {

struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Reads a rectangle of the root window of the default display.
Shot TakeShot(int x, int y, int width, int height);

// Gives a top-level window the keyboard focus of the display, as a person's
// tool (xdotool windowfocus) does; nothing raises it.
void GiveInputFocus(_GtkWidget* toplevel);

struct SizeHints {
    bool hasMin = false, hasMax = false;
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
};

// The size hints the window gives the window manager.
SizeHints ReadSizeHints(_GtkWidget* toplevel);

struct TopWindow {
    std::string title; // _NET_WM_NAME, UTF-8
    int x = 0, y = 0, width = 0, height = 0;
};

// The mapped top-level windows of the display, of every client.
std::vector<TopWindow> MappedTopWindows();

} // namespace uitest
