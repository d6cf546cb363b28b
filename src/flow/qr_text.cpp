/*
 * Builds the text of the result QR code, scrambles and unscrambles it, and turns a text into the
 * squares to paint. szQrText reads the result now in gCommon, and qrSymbol takes whatever text it
 * is given, so the caller decides whether that is the scrambled form. qrSymbol gets cell size and
 * square side from qrGeometry, and the painter needs nothing but the squares.
 */
#include "flow/qr_text.h"

#include <qrcodegen.hpp>

#include <exception>
#include <string>

#include "gCommon.h"
#include "velmar_settings.h"
#include "wexa_codec.h"

namespace WEXA {

namespace {

// Takes both cases, though the scrambling side writes lower case; -1 marks any other character.
int iHexDigit(wxUniChar c) {
    const auto v = c.GetValue();
    if (v >= '0' && v <= '9') {
        return static_cast<int>(v - '0');
    }
    if (v >= 'a' && v <= 'f') {
        return static_cast<int>(v - 'a' + 10);
    }
    if (v >= 'A' && v <= 'F') {
        return static_cast<int>(v - 'A' + 10);
    }
    return -1;
}

} // namespace

wxString szQrText(const wxString& serial, const wxString& time, double dlSpeed, double ulSpeed) {
    // Always a point, whatever the locale.
    return serial + ";" + time + ";" + wxString::FromCDouble(dlSpeed, 2) + ";" +
           wxString::FromCDouble(ulSpeed, 2);
}

wxString szQrText(const gCommon& com) {
    // send_http_c puts a local serial and time into stResult even when the upload fails, so both
    // are there after a failed report too.
    const ReportResult& shown = com.gReport.stResult;
    return szQrText(shown.flags, shown.itime, com.DL_FTP_speed, com.UL_FTP_speed);
}

wxString szScrambleQrText(const wxString& text) {
    return myXor(wxString::FromAscii(VELMAR_QR_XOR_KEY), text);
}

wxString szUnscrambleQrText(const wxString& scrambled) {
    static const std::string key = VELMAR_QR_XOR_KEY;
    // An empty key would make the modulo below divide by zero.
    if (scrambled.length() % 4 != 0 || key.empty()) {
        return wxString();
    }
    // Each character is two bytes, low first, each XORed with the key
    // character of its byte position.
    wxString text;
    const size_t bytes = scrambled.length() / 2;
    for (size_t b = 0; b < bytes; b += 2) {
        int unit[2];
        for (size_t k = 0; k < 2; ++k) {
            const int hi = iHexDigit(scrambled[2 * (b + k)]);
            const int lo = iHexDigit(scrambled[2 * (b + k) + 1]);
            if (hi < 0 || lo < 0) {
                return wxString();
            }
            // The key position runs on across characters: the second character uses positions 2
            // and 3, wrapping at the key's length.
            unit[k] = ((hi << 4) | lo) ^ static_cast<unsigned char>(key[(b + k) % key.size()]);
        }
        // Unscrambled bytes 0x41 and 0x00 give 0x0041, the letter A.
        text += wxUniChar(static_cast<unsigned>(unit[0] | (unit[1] << 8)));
    }
    return text;
}

QrGeometry qrGeometry(int modules) {
    const int n = modules < 1 ? 1 : modules;
    QrGeometry g;
    // One cell more than the symbol has leaves room for the offset at the corner. For 25 modules a
    // cell is 200 / 26 = 7.69 and the side is 8.46, cut to 8.
    g.dCell = 200.0 / (n + 1);
    // A tenth wider than a cell, so neighbouring squares close up.
    g.iSide = static_cast<int>(1.1 * g.dCell);
    return g;
}

QrSymbol qrSymbol(const gCommon& com, const wxString& text) {
    QrSymbol symbol;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::string bytes(utf8.data() != nullptr ? utf8.data() : "", utf8.length());
    try {
        const qrcodegen::QrCode qr =
            qrcodegen::QrCode::encodeText(bytes.c_str(), qrcodegen::QrCode::Ecc::LOW);
        const int n = qr.getSize() < 1 ? 1 : qr.getSize();
        const QrGeometry g = qrGeometry(n);
        symbol.iModules = n;
        for (int y = 0; y < qr.getSize(); ++y) {
            for (int x = 0; x < qr.getSize(); ++x) {
                if (qr.getModule(x, y)) {
                    // Each position is cut from the exact product, so rounding does not add up:
                    // with 25 modules the columns start at 7, 15, 23, 30 and the last ends at 192
                    // + 8 = 200.
                    symbol.squares.push_back({static_cast<int>((x + 1) * g.dCell),
                                              static_cast<int>((y + 1) * g.dCell), g.iSide});
                }
            }
        }
    } catch (const std::exception& e) {
        com.vSavelog(wxString::Format("[render] no QR symbol for a text of %lu bytes: %s",
                                      static_cast<unsigned long>(bytes.size()),
                                      wxString::FromUTF8(e.what())));
        // iModules may already be set and some squares stored, so the whole symbol is reset.
        symbol = QrSymbol();
    }
    return symbol;
}

} // namespace WEXA
