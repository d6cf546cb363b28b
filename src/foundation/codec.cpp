/*
 * Turns text and bytes into the encoded forms used for the portal, and builds the signed request
 * code from them. generate_return_code ties the steps together: it takes the unique code from the
 * cookie, appends an MD5 made from the address and that code, puts random digits in front, writes
 * the text as hex and XORs it with a key drawn from the same unique code. The steps pass hex
 * digits rather than raw bytes, so zero bytes cannot cut a string short. Input that cannot be used
 * mostly gives an empty result instead of an error.
 */
#include "wexa_codec.h"

#include "gCommon.h"
#include "velmar_settings.h"
#include "wexa_helpers.h"
#include "wexa_text.h"

#include <chrono>
#include <climits>
#include <cwchar>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace WEXA {

namespace {

constexpr std::string_view kAuthSubst = VELMAR_AUTH_SUBST;

// Twelve letters because asGenAuthCode uses index 0 for the dot, 1 to 10 for the digits 0 to 9,
// and 11 for the colon. Being constexpr, the check stops the build on a bad table.
constexpr bool bValidSubst(std::string_view s) {
    if (s.size() != 12) {
        return false;
    }
    for (char c : s) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
    }
    return true;
}
static_assert(bValidSubst(kAuthSubst),
              "VELMAR_AUTH_SUBST must hold 12 upper-case letters for .0123456789:");

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";

// A key or address character as one byte: ASCII as itself, otherwise its
// single byte in the locale's encoding, or '?' when it needs more than one.
unsigned char ucCharByte(wxUniChar ch) {
    const wxUint32 code = ch.GetValue();
    if (code < 128) {
        return static_cast<unsigned char>(code);
    }
    char buf[MB_LEN_MAX];
    std::mbstate_t state{};
    const size_t n = std::wcrtomb(buf, static_cast<wchar_t>(code), &state);
    // A failed conversion returns size_t(-1), so it ends as '?' too.
    return n == 1 ? static_cast<unsigned char>(buf[0]) : static_cast<unsigned char>('?');
}

int iHexValue(wxUniChar ch) {
    const wxUint32 c = ch.GetValue();
    if (c >= '0' && c <= '9') {
        return int(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return int(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return int(c - 'a' + 10);
    }
    // Any other character counts as zero, so asXor does not reject malformed hex.
    return 0;
}

// Each character's low 16 bits as upper-case hex, low byte first. The work
// area grows with the text, so no length is cut or overrun.
std::string szUnitsAsHex(const wxString& text) {
    std::string hex;
    hex.reserve(text.length() * 4);
    for (wxUniChar ch : text) {
        const wxUint32 code = ch.GetValue();
        const unsigned lo = code & 0xFF;
        const unsigned hi = (code >> 8) & 0xFF;
        // 'A' is 0x0041 and gives "4100". Bits above the low 16 are dropped.
        hex += kUpperHex[lo >> 4];
        hex += kUpperHex[lo & 15];
        hex += kUpperHex[hi >> 4];
        hex += kUpperHex[hi & 15];
    }
    return hex;
}

} // namespace

// Writes each byte as two letters from 'a' to 'p', high half first: 0x4B has halves 4 and 11 and
// becomes "el".
std::string textEncode(const std::string& plain) {
    std::string out;
    out.reserve(plain.size() * 2);
    for (char c : plain) {
        const auto b = static_cast<unsigned char>(c);
        out += static_cast<char>('a' + (b >> 4));
        out += static_cast<char>('a' + (b & 15));
    }
    return out;
}

// Reverses textEncode. 'a' is 0x61, so subtracting one leaves the half byte in the low four bits:
// "el" gives 4 and 11, which is 0x4B. An odd last letter is ignored.
std::string textDecode(const std::string& letters) {
    std::string out;
    out.reserve(letters.size() / 2);
    for (size_t i = 0; i + 1 < letters.size(); i += 2) {
        const unsigned hi = static_cast<unsigned char>(letters[i] - 1) & 15u;
        const unsigned lo = static_cast<unsigned char>(letters[i + 1] - 1) & 15u;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// Returns the number of bytes written, without a terminator, or 0 when the text is empty, does not
// convert in the current locale or does not fit. Nothing is written in part.
int iEncodeUcs2(const char* text, unsigned char* out, int capacity) {
    if (text == nullptr || *text == '\0' || out == nullptr) {
        return 0;
    }
    std::mbstate_t state{};
    const char* src = text;
    // With a null target this pass only counts the characters. capacity is in bytes at two per
    // character, so 7 bytes hold at most 3 characters.
    const size_t count = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (count == static_cast<size_t>(-1) || count == 0 || capacity < 0 ||
        count > static_cast<size_t>(capacity) / 2) {
        return 0;
    }
    std::vector<wchar_t> wide(count + 1);
    state = std::mbstate_t{};
    src = text;
    std::mbsrtowcs(wide.data(), &src, count + 1, &state);
    return iHiLowChange(wide.data(), out, static_cast<int>(count));
}

// Writes the low byte first, whatever the host's byte order. out must have room for 2 * count
// bytes.
int iHiLowChange(const wchar_t* text, unsigned char* out, int count) {
    if (text == nullptr || out == nullptr || count <= 0) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const auto code = static_cast<uint32_t>(text[i]);
        out[2 * i] = static_cast<unsigned char>(code & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>((code >> 8) & 0xFF);
    }
    return 2 * count;
}

// out needs 2 * count + 1 bytes, the last one for the terminator.
int iBytes2String(const unsigned char* bytes, char* out, int count) {
    if (out == nullptr) {
        return 0;
    }
    if (bytes == nullptr || count <= 0) {
        *out = '\0';
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kUpperHex[bytes[i] >> 4];
        out[2 * i + 1] = kUpperHex[bytes[i] & 15];
    }
    out[2 * count] = '\0';
    return 2 * count;
}

// data is read as pairs of hex digits, and each byte is XORed with the key byte at its position,
// the key repeating as needed. With key "1" (0x31), data "41" gives "70". An odd last digit is
// dropped, and an empty key gives an empty result, which also keeps the modulo below from dividing
// by zero.
wxString asXor(const wxString& key, const wxString& data) {
    if (key.empty()) {
        return wxString();
    }
    std::vector<unsigned char> keyBytes;
    keyBytes.reserve(key.length());
    for (wxUniChar ch : key) {
        keyBytes.push_back(ucCharByte(ch));
    }
    const std::wstring digits = data.ToStdWstring();
    std::string out;
    out.reserve(digits.size());
    for (size_t k = 0; 2 * k + 1 < digits.size(); ++k) {
        const int value = iHexValue(digits[2 * k]) * 16 + iHexValue(digits[2 * k + 1]);
        const unsigned x = static_cast<unsigned>(value) ^ keyBytes[k % keyBytes.size()];
        out += kLowerHex[x >> 4];
        out += kLowerHex[x & 15];
    }
    return wxString::FromAscii(out.c_str());
}

// Takes every third character from index 3 on: "abcdefg" gives "dg". Below four characters there
// is nothing to take.
wxString asGetSubUniqueCode(const wxString& code) {
    wxString sub;
    if (code.length() < 4) {
        return sub;
    }
    for (size_t pos = 3; pos < code.length(); pos += 3) {
        sub += code[pos];
    }
    return sub;
}

wxString asGenAuthCode(const wxString& localIp, const wxString& uniqueCode) {
    wxString work;
    for (wxUniChar ch : localIp) {
        const unsigned char b = ucCharByte(ch);
        if (b == '.') {
            work += kAuthSubst[0];
        } else if (b >= '0' && b <= '9') {
            work += kAuthSubst[1 + (b - '0')];
        } else if (b == ':') {
            // Characters other than dot, digits and colon are left out, so the hex letters of an
            // IPv6 address do not count.
            work += kAuthSubst[11];
        }
    }
    work += std::to_string(work.length());
    work += uniqueCode;
    return MD5_wxString(work);
}

// The result has four lower-case hex digits for each character, since every character becomes two
// bytes before the XOR.
wxString myXor(const wxString& key, const wxString& text) {
    // The same trip through the locale's multibyte form as iEncodeUcs2.
    const std::string mb = szLocaleBytes(text);
    if (mb.empty()) {
        return wxString();
    }
    const wxString wide = szFromLocaleBytes(mb);
    return asXor(key, wxString::FromAscii(szUnitsAsHex(wide).c_str()));
}

wxString generate_return_code(wxString query, const wxString& localIp, const wxString& cookie) {
    const PieceList pieces = split(cookie, "=");
    // The text between the first and second equals sign: "id=abcdefg=x" gives "abcdefg". Four
    // characters are the least that leave asGetSubUniqueCode a key; with an empty key asXor would
    // return nothing.
    const wxString unique = pieces.size() >= 2 ? pieces[1] : wxString();
    if (unique.length() < 4) {
        // No usable cookie: without the unique code there is no code the
        // portal would accept.
        gCommon::vSavelog("[generate_return_code]no usable cookie, no code");
        return wxString();
    }
    query += "&auth_code=";
    query += asGenAuthCode(localIp, unique);
    const wxString sub = asGetSubUniqueCode(unique);
    const int first = myrandom(0, 9999);
    const int second = myrandom(0, 9999);
    // The numbers are joined without padding, so 12 and 345 give "Null=12345&" before the query.
    const wxString combined = wxString::Format("Null=%d%d", first, second) + "&" + query;
    gCommon::vSavelog("Cast to wchar_t");
    gCommon::vSavelog("iHiLowChange");
    const std::string hex = szUnitsAsHex(combined);
    gCommon::vSavelog("Bytes2String(2)");
    gCommon::vSavelog("Xor");
    return "code=" + asXor(sub, wxString::FromAscii(hex.c_str()));
}

wxString generate_return_code_tracert(const wxString&, const wxString&) {
    return wxString();
}

// Both bounds are included and may come in either order. The generator is seeded from the clock on
// each call, so threads share no state here.
int myrandom(int low, int high) {
    if (low > high) {
        std::swap(low, high);
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // 2147483647 is the modulus of minstd_rand, whose state must not be zero; hence the
    // replacement by 1 below.
    uint32_t seed = static_cast<uint32_t>(static_cast<uint64_t>(ns) & 0xFFFFFFFFu) % 2147483647u;
    if (seed == 0) {
        seed = 1;
    }
    std::minstd_rand gen(seed);
    std::uniform_int_distribution<int> dist(low, high);
    return dist(gen);
}

} // namespace WEXA
