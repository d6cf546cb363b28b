// The program's own text forms: the letter-pair encoding of built-in texts,
// the XOR scramblers, the report's authentication and return codes, and MD5.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace WEXA {

// Letter-pair form made at compile time, so that a built-in text appears in
// the program only encoded:
//   constexpr WEXA::LetterPairText kHost(VELMAR_SOME_HOST);
//   std::string host = WEXA::textDecode(kHost.c_str());
template <std::size_t N> struct LetterPairText {
    char text[2 * (N - 1) + 1] = {};

    consteval LetterPairText(const char (&plain)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const auto b = static_cast<unsigned char>(plain[i]);
            text[2 * i] = static_cast<char>('a' + (b >> 4));
            text[2 * i + 1] = static_cast<char>('a' + (b & 15));
        }
    }
    constexpr const char* c_str() const { return text; }
};

// Each byte as two letters a..p, high four bits first.
std::string textEncode(const std::string& plain);
// Pairs of letters back to bytes; upper-case letters read the same. A last
// unpaired letter is ignored.
std::string textDecode(const std::string& letters);

// Multibyte text (locale conversion) to two-byte units, low byte first.
// Returns the bytes written; 0, writing nothing, when the conversion fails or
// the units do not fit in capacity.
int iEncodeUcs2(const char* text, unsigned char* out, int capacity);
// The low two bytes of each of count characters, low byte first; 2 * count.
int iHiLowChange(const wchar_t* text, unsigned char* out, int count);
// count bytes as upper-case hex digits plus a terminating zero (out holds
// 2 * count + 1); returns 2 * count.
int iBytes2String(const unsigned char* bytes, char* out, int count);

// XORs each byte of upper-case hex data with the key character of its
// position (key repeated) and gives lower-case hex. An empty key gives "".
wxString asXor(const wxString& key, const wxString& data);
// Characters at positions 3, 6, 9, ...; "" for a code shorter than four.
wxString asGetSubUniqueCode(const wxString& code);
// MD5 of the substituted address characters, their count and the unique code.
wxString asGenAuthCode(const wxString& localIp, const wxString& uniqueCode);
// Four lower-case hex digits per character; "" when the locale's conversion
// rejects the text. Any length.
wxString myXor(const wxString& key, const wxString& text);
// "code=" + the scrambled query with its nonce and authentication code,
// made from the session cookie the caller holds (the same copy the request
// that carries the code sends). Gives "" when the cookie holds no value of
// at least four characters after its first "="; such a report cannot be sent.
wxString generate_return_code(wxString query, const wxString& localIp, const wxString& cookie);
wxString generate_return_code_tracert(const wxString& a, const wxString& b);

// Uniform in [low, high] from a fresh minimal-standard generator.
int myrandom(int low, int high);

// RFC 1321 MD5. Kept in this namespace: GTK programs also link libmd's C
// functions of the same names.
struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2]; // bits, low word first
    unsigned char buffer[64];
};
void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* input, unsigned int length);
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);
// 32 lower-case hex digits of the digest of the text's multibyte form.
wxString MD5_wxString(const wxString& text);

} // namespace WEXA
