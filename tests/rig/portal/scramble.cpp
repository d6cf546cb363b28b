#include "rig/portal/scramble.h"

#include "velmar_settings.h"

#include <cstdint>
#include <vector>

namespace rig {

namespace {

// UTF-8 to UTF-16 code units (a character beyond U+FFFF as a surrogate
// pair); a broken sequence gives U+FFFD for its first byte.
std::vector<uint16_t> utf16_units(const std::string& text) {
    std::vector<uint16_t> units;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else {
            // The lead byte gives the sequence length; 0 marks a stray continuation byte. Example:
            // C3 A9 needs 2, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
            const std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
            if (need != 0 && i + need <= text.size()) {
                uint32_t v = b0 & (0x7F >> need);
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    const auto b = static_cast<unsigned char>(text[i + k]);
                    ok = ok && (b & 0xC0) == 0x80;
                    v = (v << 6) | (b & 0x3F);
                }
                if (ok) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp > 0xFFFF) {
            // Example: U+1F600 leaves F600 here, which gives the pair D83D DE00.
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
        // After a broken sequence len is still 1, so the next byte is examined afresh as a
        // possible lead byte.
        i += len;
    }
    return units;
}

std::vector<unsigned char> low_byte_first(const std::vector<uint16_t>& units) {
    std::vector<unsigned char> bytes;
    for (const uint16_t u : units) {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    return bytes;
}

// Setting bit 0x20 makes both letter cases equal, so 'A' and 'a' give 10. Nothing is checked: the
// caller must pass a hex digit.
int nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

std::string base64(const std::vector<unsigned char>& data) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // The bytes left decide the padding and keep the reads inside data: the single byte 41
        // becomes QQ==.
        const std::size_t left = data.size() - i;
        const uint32_t group = (uint32_t{data[i]} << 16) |
                               (left > 1 ? uint32_t{data[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{data[i + 2]} : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

} // namespace

std::string scramble_message(const std::string& message_utf8) {
    const std::vector<unsigned char> key = low_byte_first(utf16_units(VELMAR_PORTAL_XOR_KEY));
    const std::string seq_hex = VELMAR_PORTAL_XOR_SEQ;
    std::vector<unsigned char> seq;
    for (std::size_t i = 0; i + 1 < seq_hex.size(); i += 2) {
        seq.push_back(static_cast<unsigned char>(nibble(seq_hex[i]) * 16 + nibble(seq_hex[i + 1])));
    }
    std::vector<unsigned char> data = low_byte_first(utf16_units(message_utf8));
    for (std::size_t j = 0; j < data.size(); ++j) {
        // The index counts bytes, not characters, and each string repeats at its own length.
        // Neither may be empty, because the remainder by zero is undefined.
        data[j] = static_cast<unsigned char>(data[j] ^ key[j % key.size()] ^ seq[j % seq.size()]);
    }
    // The trailer the client reads past.
    data.insert(data.end(), 33, 0xA5);
    // The trailer was added after the XOR, so it is encoded as it stands. Eight ASCII characters
    // make 16 + 33 = 49 bytes and thus 68 characters of Base64.
    std::string text = base64(data);
    const std::string subst = VELMAR_PORTAL_B64_SUBST;
    for (char& c : text) {
        // One pass with a single choice per character, so a substitute is not replaced again. The
        // setting must hold at least three characters, in the order for '=', '+' and '/'.
        c = c == '=' ? subst[0] : c == '+' ? subst[1] : c == '/' ? subst[2] : c;
    }
    return text;
}

std::string scramble_keyvals(const std::string& keyvals_utf8, const std::string& prefix) {
    return scramble_message(prefix + "&;" + keyvals_utf8);
}

} // namespace rig
