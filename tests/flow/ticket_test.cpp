// The ticket-code check. The codes come from ticket_vectors.py, which builds
// them from the ticket system's rule with Python's own MD5 and Base64.
#include "flow/ticket.h"

#include <gtest/gtest.h>

#include "tracelog.h"
#include "wexa_helpers.h"

using namespace WEXA;

namespace {

// Runs checkTicketCode over a table of ready-made codes, then tests the trimming, digest and
// Base64 routines on their own with small tables. A code is Base64 for fields joined by colons,
// and its last field, the key, must be a lower-case piece of a digest worked out from the text.
// That digest differs between five and six fields, so a key made for one count fails with the
// other. The initialiser of kLocaleReady calls vInitLocale while the file's globals are set up,
// before a test body runs.
const bool kLocaleReady = (vInitLocale(), true);

constexpr TicketVerdict pass = TicketVerdict::Pass;
constexpr TicketVerdict mismatch = TicketVerdict::CheckMismatch;
constexpr TicketVerdict fields = TicketVerdict::FieldCount;
constexpr TicketVerdict notb64 = TicketVerdict::NotBase64;
// The 260-character row is built like the passing 256-character one, with a longer filler field
// and the same correct key, so its length alone must make it fail.
constexpr TicketVerdict toolong = TicketVerdict::TooLong;

// One row of kCodes. The passing rows set out how loose the key rule is: the key may come from the
// start, middle or end of the digest and need not sit on an eight-digit boundary. For example,
// cbb81c83 begins at the twelfth digit of the five-field digest. An empty key and the whole digest
// pass too.
struct CodeCase {
    const char* name;
    const char* code;
    TicketVerdict verdict;
};

// F0..F3 = TV20211203, 0912345678, Taipei, A17-99;
// D (five fields) = 7c64b2f782fcbb81c8397800306b28c6,
// D (six fields)  = ad1d747507993c6a77c117bc62917949.
const CodeCase kCodes[] = {
    {"five fields, key at the start",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc=", pass},
    {"five fields, key at the end",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6MzA2YjI4YzY=", pass},
    {"five fields, key in the middle",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6Y2JiODFjODM=", pass},
    {"five fields, the whole digest",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc4MmZjYmI4MWM4Mzk3ODAwMzA2YjI4YzY=",
     pass},
    {"five fields, empty key", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6", pass},
    {"six fields, key at the start",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6YW55dGhpbmcgYXQgYWxsOmFkMWQ3NDc1", pass},
    {"six fields, key in the middle",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6OmM2YTc3YzEx", pass},
    {"six fields, key at the end",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6eDo2MjkxNzk0OQ==", pass},
    {"upper-case key", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N0M2NEIyRjc=", mismatch},
    {"six fields with the five-field key",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6eDo3YzY0YjJmNw==", mismatch},
    {"five fields with the six-field key",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6YWQxZDc0NzU=", mismatch},
    {"key one digit off", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjA=", mismatch},
    {"four fields", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk=", fields},
    {"seven fields", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6eDp5OjdjNjRiMmY3", fields},
    {"two fields", "YTo3YzY0YjJmNw==", fields},
    // A text without a separator is one field.
    {"no separator", "QUJDRA==", fields},
    // Decoded bytes that are not UTF-8 read as no text, so no fields.
    {"decodes to bytes that are no text", "//79/A==", fields},
    // 256 characters is the longest code taken.
    {"256 characters",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"
     "HBwcHBwcHBw"
     "cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"
     "HBwcHBwcHBw"
     "cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwOmFkMWQ3NDc1",
     pass},
    {"260 characters",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"
     "HBwcHBwcHBw"
     "cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"
     "HBwcHBwcHBw"
     "cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwOmFkMWQ3NDc1",
     toolong},
    // Not strict Base64: each would otherwise decode to something.
    {"length not a multiple of 4", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc",
     notb64},
    {"character outside the alphabet",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIy*jc=", notb64},
    {"URL-safe alphabet", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6-2M2NGIyZjc=", notb64},
    {"padding in the middle",
     "VFYyMDIxMTIw=zowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc=", notb64},
    {"three padding characters",
     "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGI===", notb64},
    {"blank inside", "VFYyMDIxMTIwMzowOTEyMzQ1 Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc=", notb64},
    {"an ampersand pair", "VFYy&DIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc=", notb64},
    {"only blanks", "   \t ", notb64},
    {"non-ASCII", "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc測", notb64},
};

TEST(Ticket, CodesFromTheRule) {
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.name);
        // FromUTF8 is needed because the last row holds a non-ASCII character, which must reach
        // the check as one real character and be refused there.
        const TicketCheck check = checkTicketCode(wxString::FromUTF8(c.code));
        EXPECT_EQ(check.verdict, c.verdict) << szTicketVerdictName(check.verdict);
        // bPass has to agree with the verdict in both directions, so a caller may use either one.
        EXPECT_EQ(check.bPass(), c.verdict == pass);
    }
}

TEST(Ticket, BlanksAroundTheCodeAreTrimmedAndTheTrimmedTextIsKept) {
    const wxString code = "VFYyMDIxMTIwMzowOTEyMzQ1Njc4OlRhaXBlaTpBMTctOTk6N2M2NGIyZjc=";
    // Each entry is put both before and after the code. Together they cover blank, tab, line feed,
    // carriage return, vertical tab and form feed.
    for (const char* around : {" ", "\t", "\r\n", "\n", "\v\f", " \t\r\n "}) {
        // PrintToString shows control characters as escapes, so a failing entry can be told apart
        // in the output.
        SCOPED_TRACE(testing::PrintToString(around));
        const wxString a = wxString::FromUTF8(around);
        const TicketCheck check = checkTicketCode(a + code + a);
        EXPECT_TRUE(check.bPass());
        EXPECT_EQ(check.szCodeText, code);
    }
    // A failing code is still trimmed (that is what the dialog remembers).
    const TicketCheck bad = checkTicketCode("  QUJDRA==\n");
    // QUJDRA== decodes to ABCD, which is a single field, so the failure has nothing to do with the
    // blanks around it.
    EXPECT_FALSE(bad.bPass());
    EXPECT_EQ(bad.szCodeText, "QUJDRA==");
    // Blanks only: nothing left, and no code.
    const TicketCheck blanks = checkTicketCode(" \t ");
    EXPECT_FALSE(blanks.bPass());
    EXPECT_EQ(blanks.szCodeText, "");
}

TEST(Ticket, DigestFollowsTheFieldCount) {
    // The trailing colon makes an empty fifth field, and that field still counts. The digest
    // equals the one the table uses with a filled-in key, so the key itself takes no part in it.
    EXPECT_EQ(szTicketDigest("TV20211203:0912345678:Taipei:A17-99:"),
              "7c64b2f782fcbb81c8397800306b28c6");
    EXPECT_EQ(szTicketDigest("TV20211203:0912345678:Taipei:A17-99:whatever:"),
              "ad1d747507993c6a77c117bc62917949");
    // The fifth of six fields takes no part.
    EXPECT_EQ(szTicketDigest("TV20211203:0912345678:Taipei:A17-99:other:k"),
              "ad1d747507993c6a77c117bc62917949");
    // Four fields, seven fields and the empty text have no digest, and the result is an empty
    // string instead of an error.
    EXPECT_EQ(szTicketDigest("a:b:c:d"), "");
    EXPECT_EQ(szTicketDigest("a:b:c:d:e:f:g"), "");
    EXPECT_EQ(szTicketDigest(""), "");
}

TEST(Ticket, B64DecodeTable) {
    struct Case {
        // The result is an empty string on success and one of the kB64 error texts on failure. In
        // the row Q=Q= the values are 16, 0, 16, 0, which make the bytes 40 04 00; the final =
        // then drops the last byte and leaves 40 04.
        std::string in, out, result;
    } const cases[] = {
        {"", "", ""},
        {"QQ==", "A", ""},
        {"QUI=", "AB", ""},
        {"QUJD", "ABC", ""},
        {"QUJDRA==", "ABCD", ""},
        {"+/+/", "\xfb\xff\xbf", ""},
        // "=" reads as 0 wherever it stands; only the last two places shorten.
        {"Q=Q=", std::string("\x40\x04", 2), ""},
        {"=QUJ", "\x01\x05\x09", ""},
        {"QUJ", "", kB64SizeError},
        {"QUJDR", "", kB64SizeError},
        {"QU*D", "", kB64CharError},
        {"QU D", "", kB64CharError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Starting from a filled string proves that b64decode replaces the old content, also for
        // empty input and when it reports an error.
        std::string out = "left over";
        EXPECT_EQ(b64decode(c.in, out), c.result);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Ticket, StrictBase64Table) {
    // These rules are tighter than those of b64decode, which takes = in any place. The empty text
    // counts as strict here, yet checkTicketCode answers NotBase64 for a code of blanks only, so
    // the two must not be taken as the same test.
    struct Case {
        const char* text;
        bool strict;
    } const cases[] = {
        {"", true},      {"QUJD", true},  {"QUI=", true},    {"QQ==", true},  {"+/09", true},
        {"QUJ", false},  {"Q===", false}, {"====", false},   {"Q=I=", false}, {"QU=D", false},
        {"QU-_", false}, {"QU D", false}, {"QUJD\n", false}, {"QUJ%", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bStrictBase64(c.text), c.strict) << c.text;
    }
}

TEST(Ticket, TrimSpaceTable) {
    // Inner blanks stay, and so does the control character 01, which is not white space. Its
    // literal is split in two because \x01a would be read as the single byte 1A.
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"", ""},
        {" ", ""},
        {" a ", "a"},
        {"\t\n\v\f\ra b\r\n", "a b"},
        {"a", "a"},
        {"\x01"
         "a",
         "\x01"
         "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_space(c.in), c.out) << testing::PrintToString(c.in);
    }
}

} // namespace
