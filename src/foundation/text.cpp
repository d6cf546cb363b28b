/*
 * Converts between wxString and byte strings in the locale's encoding or UTF-8, and parses decimal
 * integers without failing: text with no leading number gives 0, and excess digits saturate.
 */
#include "wexa_text.h"

#include <cstdint>

namespace WEXA {

namespace {
std::string szOf(const wxScopedCharBuffer& b) {
    return b.data() == nullptr ? std::string() : std::string(b.data(), b.length());
}
} // namespace

std::string szLocaleBytes(const wxString& text) {
    if (text.empty()) {
        return {};
    }
    return szOf(text.mb_str(wxConvLibc));
}

std::string szLocaleOrUtf8Bytes(const wxString& text) {
    if (text.empty()) {
        return {};
    }
    const wxScopedCharBuffer mb = text.mb_str(wxConvLibc);
    // The text is not empty here, so an empty result means the locale could not express it.
    if (mb.length() > 0) {
        return szOf(mb);
    }
    return szOf(text.utf8_str());
}

wxString szFromBytes(const std::string& bytes) {
    if (bytes.empty()) {
        return wxString();
    }
    wxString w = wxString::FromUTF8(bytes.data(), bytes.size());
    // Empty output from non-empty input marks invalid UTF-8; ISO 8859-1 then maps each byte to one
    // character.
    if (w.empty()) {
        w = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    }
    return w;
}

wxString szFromLocaleBytes(const std::string& bytes) {
    return wxString(bytes.data(), wxConvLibc, bytes.size());
}

int64_t atoi_like(const wxString& text) {
    return atoi_like(std::string_view(szLocaleBytes(text)));
}

int64_t atoi_like(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\v' || s[i] == '\f')) {
        ++i;
    }
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int d = s[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. For 9223372036854775808,
        // v is 922337203685477580 at the last digit 8, above the bound 922337203685477579, so the
        // result saturates.
        if (v > (INT64_MAX - d) / 10) {
            return neg ? INT64_MIN : INT64_MAX;
        }
        v = v * 10 + d;
    }
    return neg ? -v : v;
}

} // namespace WEXA
