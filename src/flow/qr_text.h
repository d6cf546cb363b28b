// The QR code of the result screen: its text (serial, time and speeds), the
// scrambled form it is shown in, and the squares that draw the symbol.
// Headless: the QR dialog only paints the squares.
#pragma once

#include <wx/string.h>

#include <vector>

namespace WEXA {

class gCommon;

// serial;time;download;upload with the speeds (kbit/s) as "%.2f" with a point.
wxString szQrText(const wxString& serial, const wxString& time, double dlSpeed, double ulSpeed);
// The same from the result being shown: flags and itime of gReport.stResult,
// DL_FTP_speed and UL_FTP_speed.
wxString szQrText(const gCommon& com);

// myXor with the built-in QR key: four lower-case hex digits per character.
wxString szScrambleQrText(const wxString& text);
// The reading side (what the provider's scanner does): the text back from
// its scrambled form; "" for a form that is not four hex digits per character.
wxString szUnscrambleQrText(const wxString& scrambled);

// Cell size and square side for a symbol of `modules` modules (at least 1):
// the symbol spans about 200 pixels, starting one cell from the corner.
struct QrGeometry {
    double dCell = 0;
    int iSide = 0;
};
QrGeometry qrGeometry(int modules);

struct QrSquare {
    int x = 0, y = 0, side = 0;
    bool operator==(const QrSquare&) const = default;
};

struct QrSymbol {
    int iModules = 0;              // 0 when nothing could be encoded
    std::vector<QrSquare> squares; // one per dark module
};

// The text as UTF-8 (a text without a UTF-8 form counts as empty), encoded
// at the lowest error-correction level. A text too long for the largest
// symbol gives no squares and a trace line; this never throws.
QrSymbol qrSymbol(const gCommon& com, const wxString& text);

} // namespace WEXA
