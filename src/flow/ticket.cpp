/*
 * Decides whether a typed ticket code is genuine by its own content, without asking a server.
 * checkTicketCode trims the text, checks its length and alphabet, decodes it, splits it at ":" and
 * looks for the last field inside the digest that szTicketDigest builds from the first four. The
 * cheap checks come first, and the later steps rely on them. Nothing is shared between calls; the
 * result carries both the verdict and the trimmed text.
 */
#include "flow/ticket.h"

#include "wexa_codec.h"
#include "wexa_helpers.h"
#include "wexa_text.h"

namespace WEXA {

namespace {

// Value of a Base64 character; -1 outside the alphabet. "=" reads as 0.
int iB64Value(unsigned char c) {
    // The three ranges follow one another from 0 to 61, so 'Q' gives 16, 'b' gives 27 and '5'
    // gives 57.
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    switch (c) {
    case '+':
        return 62;
    case '/':
        return 63;
    case '=':
        // Lets a padded group fill its 24 bits like any other. A caller that must refuse a
        // misplaced "=" has to test for it separately, as bStrictBase64 does.
        return 0;
    default:
        return -1;
    }
}

// A fixed list, so the result does not change with the locale as that of isspace can.
bool bIsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string b64decode(const std::string& in, std::string& out) {
    out.clear();
    if (in.size() % 4 != 0) {
        return kB64SizeError;
    }
    // Three bytes for four characters, less one for each final "=". "QQ==" gives 3 - 2 = 1, and
    // its group 0x410000 yields the single byte 0x41, "A".
    std::size_t length = in.size() / 4 * 3;
    if (!in.empty() && in[in.size() - 1] == '=') {
        --length;
    }
    if (in.size() >= 2 && in[in.size() - 2] == '=') {
        --length;
    }
    // Built apart from out, so that a bad character in a late group leaves out empty rather than
    // half filled.
    std::string decoded;
    decoded.reserve(length);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int v = iB64Value(static_cast<unsigned char>(in[i + k]));
            if (v < 0) {
                return kB64CharError;
            }
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        // Takes the bytes from the top of the group down; the length test drops those that only
        // padding produced.
        for (int shift = 16; shift >= 0 && decoded.size() < length; shift -= 8) {
            decoded.push_back(static_cast<char>((group >> shift) & 0xFF));
        }
    }
    out = std::move(decoded);
    return std::string();
}

bool bStrictBase64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    // Stops at two, so in "====" the remaining "=" are met by the loop below and refused. An empty
    // text passes this function, which is why checkTicketCode tests for it first.
    while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=' || iB64Value(c) < 0) {
            return false;
        }
    }
    return true;
}

std::string trim_space(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && bIsSpace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && bIsSpace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

wxString szTicketDigest(const wxString& decoded) {
    const PieceList fields = split(decoded, ":");
    if (fields.size() != 5 && fields.size() != 6) {
        return wxString();
    }
    // Five fields take the digits 1 to 4 of F3's digest, six the digits 0 to 3.
    const wxString m = MD5_wxString(fields[3]);
    // The count of fields selects the prefix, so the same four data fields give different digests
    // in the five-field and six-field layouts.
    const wxString prefix = fields.size() == 5 ? m.Mid(1, 4) : m.Mid(0, 4);
    return MD5_wxString(prefix + fields[0] + fields[1] + fields[2] + fields[3]);
}

TicketCheck checkTicketCode(const wxString& typed) {
    TicketCheck check;
    const std::string trimmed = trim_space(szLocaleBytes(typed));
    // Set before any verdict, so a refused code comes back trimmed as well.
    check.szCodeText = szFromLocaleBytes(trimmed);
    if (trimmed.size() > kTicketCodeMaxLength) {
        check.verdict = TicketVerdict::TooLong;
        return check;
    }
    if (trimmed.empty() || !bStrictBase64(trimmed)) {
        check.verdict = TicketVerdict::NotBase64;
        return check;
    }
    std::string bytes;
    // The returned error text is not needed: bStrictBase64 has already ruled out both the wrong
    // length and a foreign character.
    b64decode(trimmed, bytes);
    // Decoded bytes the locale cannot read give an empty text: no fields.
    const wxString decoded = szFromLocaleBytes(bytes);
    const PieceList fields = split(decoded, ":");
    if (fields.size() != 5 && fields.size() != 6) {
        check.verdict = TicketVerdict::FieldCount;
        return check;
    }
    // The last field is the check field in both layouts. The search is case-sensitive.
    const wxString& key = fields.back();
    check.verdict = szTicketDigest(decoded).Find(key) != wxNOT_FOUND ? TicketVerdict::Pass
                                                                     : TicketVerdict::CheckMismatch;
    return check;
}

const char* szTicketVerdictName(TicketVerdict verdict) {
    switch (verdict) {
    case TicketVerdict::Pass:
        return "pass";
    case TicketVerdict::NotBase64:
        return "not Base64";
    case TicketVerdict::TooLong:
        return "too long";
    case TicketVerdict::FieldCount:
        return "not five or six fields";
    case TicketVerdict::CheckMismatch:
        return "check field not in the digest";
    }
    // The switch has no default, so a compiler can warn about a verdict added without a name; this
    // line only serves a value outside the enum.
    return "unknown";
}

} // namespace WEXA
