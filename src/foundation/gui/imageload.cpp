// Embedded pictures into window controls. The bytes are decoded through the
// toolkit's handlers on every call; nothing is cached.
#include "imageload.h"

#include "gCommon.h"

#include <wx/wx.h>

#include <wx/animate.h>
#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>

#include <cstring>

namespace WEXA {

namespace {

void trace_bad(const char* who, size_t len) {
    gCommon::vSavelog(wxString::Format("[%s] image does not decode (%zu bytes)", who, len));
}

// An image that failed to decode is returned not IsOk(); callers check that
// before they make a bitmap, which the toolkit would refuse with an assert.
wxImage decode(const void* data, size_t len, wxBitmapType type) {
    wxImage img;
    if (data == nullptr || len == 0) {
        return img;
    }
    // The handlers report a damaged file through wxLogError, which a GUI
    // program turns into a message box; the caller writes a trace line.
    wxLogNull quiet;
    wxMemoryInputStream in(data, len);
    img.LoadFile(in, type);
    return img;
}

void show_picture(wxStaticBitmap* ctrl, const wxImage& img, const char* who, size_t len) {
    if (!img.IsOk()) {
        trace_bad(who, len);
        // An empty picture, in the place and size the control had.
        const wxSize keep = ctrl->GetSize();
        ctrl->SetBitmap(wxNullBitmap);
        ctrl->SetSize(keep);
        ctrl->Refresh();
        return;
    }
    const wxBitmap bmp(img, wxBITMAP_SCREEN_DEPTH, 1.0);
    ctrl->SetBitmap(bmp);
    // GTK only re-allocates a picture control whose size request changed and
    // centres and crops a picture in a larger control: set the size here.
    ctrl->SetSize(bmp.GetSize());
    ctrl->Refresh();
}

} // namespace

void LoadImageGIF(wxAnimationCtrl* ctrl, const void* data, size_t len) {
    if (ctrl == nullptr) {
        return;
    }
    bool loaded = false;
    if (data != nullptr && len != 0) {
        wxLogNull quiet;
        wxMemoryInputStream in(data, len);
        loaded = ctrl->Load(in, wxANIMATION_TYPE_ANY);
    }
    if (!loaded) {
        trace_bad("LoadImageGIF", len);
        return;
    }
    const wxSize size = ctrl->GetAnimation().GetSize();
    if (size.x > 0 && size.y > 0) {
        ctrl->SetSize(size);
    }
    ctrl->Play();
}

void LoadImagePNG(wxStaticBitmap* ctrl, const void* data, size_t len) {
    if (ctrl == nullptr) {
        return;
    }
    show_picture(ctrl, decode(data, len, wxBITMAP_TYPE_PNG), "LoadImagePNG", len);
}

void LoadImageJPG(wxStaticBitmap* ctrl, const void* data, size_t len) {
    if (ctrl == nullptr) {
        return;
    }
    show_picture(ctrl, decode(data, len, wxBITMAP_TYPE_JPEG), "LoadImageJPG", len);
}

void LoadImagePNG_BTN(wxBitmapButton* button, const void* data, size_t len) {
    if (button == nullptr) {
        return;
    }
    const wxImage img = decode(data, len, wxBITMAP_TYPE_PNG);
    if (!img.IsOk()) {
        trace_bad("LoadImagePNG_BTN", len);
        // An empty picture of the size the old one had: GTK refuses a button
        // bitmap that is not valid.
        const wxBitmap old = button->GetBitmapLabel();
        const wxSize size = old.IsOk() ? old.GetSize() : wxSize(1, 1);
        wxImage blank(size);
        blank.SetAlpha();
        std::memset(blank.GetAlpha(), 0, static_cast<size_t>(size.x) * static_cast<size_t>(size.y));
        button->SetBitmap(wxBitmap(blank, wxBITMAP_SCREEN_DEPTH, 1.0), wxLEFT);
        return;
    }
    button->SetBitmap(wxBitmap(img, wxBITMAP_SCREEN_DEPTH, 1.0), wxLEFT);
}

} // namespace WEXA
