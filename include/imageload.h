// Loaders that put an embedded picture (a PNG, JPEG or GIF file compiled in
// as bytes, see resources/images.h) into a window control. They decode the
// bytes anew on every call and run on the window thread only. The image
// handlers must be registered first (wxInitAllImageHandlers).
#pragma once

#include <cstddef>

class wxAnimationCtrl;
class wxBitmapButton;
class wxStaticBitmap;

namespace WEXA {

// Loads a GIF animation into the control and starts it looping. Bytes that
// do not decode leave the control as it was.
void LoadImageGIF(wxAnimationCtrl* ctrl, const void* data, size_t len);

// Decodes a PNG and shows it in the picture control, which takes the
// picture's size. Bytes that do not decode leave an empty picture.
void LoadImagePNG(wxStaticBitmap* ctrl, const void* data, size_t len);

// Decodes a PNG and makes it the button's normal-state picture (on the left).
// The button keeps its size. Bytes that do not decode leave an empty picture.
void LoadImagePNG_BTN(wxBitmapButton* button, const void* data, size_t len);

// As LoadImagePNG, for a JPEG.
void LoadImageJPG(wxStaticBitmap* ctrl, const void* data, size_t len);

} // namespace WEXA
