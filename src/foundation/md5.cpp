// MD5 message digest (RFC 1321).
#include "wexa_codec.h"
#include "wexa_text.h"

#include <array>
#include <cmath>
#include <cstring>

namespace WEXA {

namespace {

// Per-step additive constants: floor(|sin(i + 1)| * 2^32).
const std::array<uint32_t, 64>& sineTable() {
    // Computed on the first call and then shared; the language makes this initialisation run once
    // even when threads race.
    static const std::array<uint32_t, 64> table = [] {
        std::array<uint32_t, 64> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = static_cast<uint32_t>(
                std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
        }
        return t;
    }();
    return table;
}

// Rotation amounts, one row for each round of 16 steps.
constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must be 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotl(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

void transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Assembled low byte first by shifts, so the host's byte order does not matter: 01 02 03
        // 04 gives 0x04030201.
        m[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) |
               (uint32_t(block[4 * i + 2]) << 16) | (uint32_t(block[4 * i + 3]) << 24);
    }
    const auto& k = sineTable();
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round reads all 16 words in its own order; this one starts 1, 6, 11 for i = 16,
            // 17, 18.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Taken before the variables rotate, because it needs the old a. The additions wrap modulo
        // 2^32, as MD5 requires.
        const uint32_t sum = a + f + k[i] + m[g];
        a = d;
        d = c;
        c = b;
        b = b + rotl(sum, kShift[i]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5_CTX* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// Can be called repeatedly with pieces of any size; bytes short of a full block wait in
// ctx->buffer.
void MD5Update(MD5_CTX* ctx, const unsigned char* input, unsigned int length) {
    // count holds bits, so shifting by 3 gives bytes, and the mask gives the fill of the current
    // block.
    unsigned int index = (ctx->count[0] >> 3) & 0x3F;
    const uint32_t addBits = uint32_t(length) << 3;
    ctx->count[0] += addBits;
    // A sum smaller than what was added has wrapped, so the carry goes into the high word.
    if (ctx->count[0] < addBits) {
        ++ctx->count[1];
    }
    // The three top bits of length that the shift by 3 pushed out.
    ctx->count[1] += uint32_t(length) >> 29;

    const unsigned int room = 64 - index;
    unsigned int i = 0;
    // With 60 bytes waiting and 70 arriving, 4 complete the buffer, the next 64 are hashed
    // straight from input, and the last 2 are stored at the start of the buffer.
    if (length >= room) {
        std::memcpy(&ctx->buffer[index], input, room);
        transform(ctx->state, ctx->buffer);
        for (i = room; i + 63 < length; i += 64) {
            transform(ctx->state, &input[i]);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(&ctx->buffer[index], &input[i], length - i);
    }
}

void MD5Final(unsigned char digest[16], MD5_CTX* ctx) {
    // The length is saved first, because the MD5Update calls for the padding change count.
    unsigned char bits[8];
    for (int i = 0; i < 8; ++i) {
        bits[i] = static_cast<unsigned char>(ctx->count[i / 4] >> (8 * (i % 4)));
    }
    static const unsigned char padding[64] = {0x80};
    const unsigned int index = (ctx->count[0] >> 3) & 0x3F;
    // Fills to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting it
    // adds 53; with 60 it adds 60 and runs into another block. At least one byte is always added,
    // for the 0x80 mark.
    const unsigned int padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, padding, padLen);
    // These 8 bytes complete the block, so the last transform runs before the digest is read.
    MD5Update(ctx, bits, 8);
    for (int i = 0; i < 16; ++i) {
        digest[i] = static_cast<unsigned char>(ctx->state[i / 4] >> (8 * (i % 4)));
    }
    // The context may have held secret material.
    std::memset(ctx, 0, sizeof *ctx);
}

// Hashes the locale's bytes of the text, so non-ASCII text can give another digest under another
// locale. The result is 32 lower-case hex digits.
wxString MD5_wxString(const wxString& text) {
    const std::string mb = szLocaleBytes(text);
    MD5_CTX ctx;
    MD5Init(&ctx);
    // A text the locale cannot convert comes back empty and is hashed as such.
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(mb.data()),
              static_cast<unsigned int>(mb.size()));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    static const char hex[] = "0123456789abcdef";
    char out[33];
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = '\0';
    return wxString::FromAscii(out);
}

} // namespace WEXA
