// GCC 12 reports a false "may be used uninitialized" inside <regex> when
// built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "wexa_codec.h"

#include "gCommon.h"
#include "tracelog.h"
#include "velmar_settings.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <random>
#include <regex>

using namespace WEXA;

namespace {

// Tests the codec routines one at a time, then generate_return_code, which brings several of them
// together. A return code carries a random number, the query and an authentication code, written
// as hexadecimal digits of two-byte units and XORed with characters picked from the cookie. The
// helpers szExpectedAuth and szUnscramble work out or undo those steps separately, so that the
// tests do not compare the routines with themselves. ScopedRecordLog catches the log lines,
// because what is traced is also under test. The initialiser of kLocaleReady calls vInitLocale
// before a test body runs.
const bool kLocaleReady = (vInitLocale(), true);

// Collects the log records of a test.
class RecordLog : public wxLog {
public:
    std::vector<wxString> lines;

protected:
    // Overriding at this level stores the bare message, with no time stamp or level, so the tests
    // can compare whole lines.
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        lines.push_back(msg);
    }
};

// Redirects wxLog output into its own RecordLog for as long as the object lives, then puts the
// former target back. Create it before the call whose messages are wanted.
class ScopedRecordLog {
public:
    ScopedRecordLog() : m_old(wxLog::SetActiveTarget(&log)) {}
    // The destructor body runs before the members are destroyed, so wxLog has stopped pointing at
    // log by the time log goes away.
    ~ScopedRecordLog() { wxLog::SetActiveTarget(m_old); }
    // Must stay declared before m_old: members are initialised in this order, and the initialiser
    // of m_old already hands out the address of log.
    RecordLog log;

private:
    wxLog* m_old;
};

TEST(LetterPair, EncodeAndDecode) {
    // Each byte becomes two letters from a to p, high half first: 'a' is 0x61, so 6 gives g and 1
    // gives b. The 00 FF row passes its length explicitly, since a plain literal would end at the
    // zero byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "gbgcgd"},
        {"", ""},
        {std::string("\x00\xff", 2), "aapp"},
        {"Zendro", "fkgfgogehcgp"},
        {"\xe6\xb8\xac", "oglikm"},
    };
    for (const auto& [plain, letters] : cases) {
        EXPECT_EQ(textEncode(plain), letters) << plain;
        EXPECT_EQ(textDecode(letters), plain) << letters;
    }
    // Decoding takes upper-case and mixed letters, although encoding writes lower case.
    EXPECT_EQ(textDecode("GBGCGD"), "abc");
    EXPECT_EQ(textDecode("gBGcgd"), "abc");
    // A last unpaired letter is ignored.
    EXPECT_EQ(textDecode("gbg"), "a");
    // Builds a string of all 256 byte values, including zero, to show that the round trip loses
    // none.
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(textDecode(textEncode(all)), all);
}

TEST(LetterPair, CompileTimeFormMatchesRuntime) {
    static constexpr LetterPairText kAbc("abc");
    // These assertions compile only if the constructor really runs at compile time. Three
    // characters make six letters, so the closing zero stands at index 6.
    static_assert(kAbc.text[0] == 'g' && kAbc.text[5] == 'd' && kAbc.text[6] == '\0');
    static constexpr LetterPairText kEmpty("");
    static_assert(kEmpty.text[0] == '\0');
    static constexpr LetterPairText kChinese("測速 ok");
    EXPECT_EQ(std::string(kChinese.c_str()), textEncode("測速 ok"));
}

TEST(ByteRoutines, HexUnitsAndUcs2) {
    char out[16];
    const unsigned char two[] = {0x0A, 0xFF};
    // The return value counts the digits and leaves out the closing zero, so out needs two
    // characters for each byte plus one.
    EXPECT_EQ(iBytes2String(two, out, 2), 4);
    EXPECT_STREQ(out, "0AFF");
    EXPECT_EQ(iBytes2String(two, out, 0), 0);
    // With no bytes the routine still writes the closing zero; otherwise the earlier 0AFF would
    // remain in out.
    EXPECT_STREQ(out, "");

    unsigned char units[16] = {};
    // Units are written low byte first and keep only the low 16 bits: 0x4E2D becomes 2D 4E, and
    // 0x1F600 is cut to F600 and becomes 00 F6.
    const wchar_t wide[] = {L'A', 0x4E2D, 0x1F600, 0};
    EXPECT_EQ(iHiLowChange(wide, units, 3), 6);
    const unsigned char wantUnits[] = {0x41, 0x00, 0x2D, 0x4E, 0x00, 0xF6};
    EXPECT_EQ(0, memcmp(units, wantUnits, 6));
    EXPECT_EQ(iHiLowChange(wide, units, 0), 0);
    EXPECT_EQ(iHiLowChange(wide, units, -3), 0);

    unsigned char buf[8] = {};
    // The literal is split because an A straight after \xac would be read as part of the
    // hexadecimal escape.
    EXPECT_EQ(iEncodeUcs2("\xe6\xb8\xac"
                          "A",
                          buf, 8),
              4); // U+6E2C, 'A'
    const unsigned char wantUcs2[] = {0x2C, 0x6E, 0x41, 0x00};
    EXPECT_EQ(0, memcmp(buf, wantUcs2, 4));
    EXPECT_EQ(iEncodeUcs2("", buf, 8), 0);
    // FF FE is not valid UTF-8, and the result is 0 bytes, the same as for empty text.
    EXPECT_EQ(iEncodeUcs2("\xff\xfe", buf, 8), 0);
    // Does not fit: nothing written.
    unsigned char small[3] = {0x55, 0x55, 0x55};
    EXPECT_EQ(iEncodeUcs2("ab", small, 3), 0);
    EXPECT_EQ(small[0], 0x55);
}

TEST(AsXor, KeyRepeatsOverTheBytes) {
    // The key is plain characters, while the data and the result are hexadecimal text. With key A
    // (41), the bytes 00 01 41 FF give 41 40 00 be. Input digits may be of either case; output is
    // lower case.
    struct Case {
        const char* key;
        const char* data;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"A", "000141FF", "414000be"}, // one-character key meets every byte
        {"AB", "4142", "0000"},        // zero results keep two digits
        {"AB", "41424142", "00000000"},
        {"abc", "00000000", "61626361"},
        {"K", "", ""},
        {"", "4142", ""}, // empty key: no result
        {"K", "0a0B", "4140"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asXor(c.key, c.data), c.want) << c.key << " / " << c.data;
    }
}

TEST(SubUniqueCode, EveryThirdCharacterFromThree) {
    // Positions count from 0, so ten characters give those at 3, 6 and 9, and three or fewer give
    // nothing. The cookie cases further down show the same limit: a value of abc yields no return
    // code, abcd does.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"0123456789", "369"}, {"abcd", "d"}, {"abcdefg", "dg"}, {"abc", ""}, {"", ""}};
    for (const auto& [code, want] : cases) {
        EXPECT_EQ(asGetSubUniqueCode(code), want) << code;
    }
}

// The authentication code worked out independently of the routine.
wxString szExpectedAuth(const std::string& ip, const std::string& unique) {
    // Index 0 replaces the dot, 1 to 10 the digits 0 to 9, and 11 the colon. Other characters,
    // such as the hexadecimal letters of an IPv6 address or a comma, are dropped.
    const std::string table = VELMAR_AUTH_SUBST;
    std::string work;
    for (char c : ip) {
        if (c == '.') {
            work += table[0];
        } else if (c >= '0' && c <= '9') {
            work += table[1 + c - '0'];
        } else if (c == ':') {
            work += table[11];
        }
    }
    // The number in the middle counts the characters kept, not the length of the address: fe80::1
    // keeps 8, 0, two colons and 1, so it is 5.
    return MD5_wxString(work + std::to_string(work.size()) + unique);
}

TEST(AuthCode, SubstitutedAddressCountAndUniqueCode) {
    const std::string table = VELMAR_AUTH_SUBST;
    // An assertion that stops the test, because the indexes up to 11 used below and in
    // szExpectedAuth rely on this size.
    ASSERT_EQ(table.size(), 12u);
    const std::string v4work = std::string() + table[2] + table[7] + table[10] + table[0] +
                               table[3] + table[6] + table[5] + table[0] + table[1] + table[0] +
                               table[2];
    EXPECT_EQ(asGenAuthCode("169.254.0.1", "UNQ"), MD5_wxString(v4work + "11UNQ"));
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"10.0.0.2,2001:db8::1", "abcd"}, {"fe80::1", "u"}, {"", "xyz"}, {"a,b", ""}};
    for (const auto& [ip, unique] : cases) {
        const wxString got = asGenAuthCode(ip, unique);
        EXPECT_EQ(got, szExpectedAuth(ip, unique)) << ip;
        EXPECT_TRUE(std::regex_match(got.ToStdString(), std::regex("[0-9a-f]{32}")));
    }
}

TEST(MyXor, FourDigitsPerCharacterAnyLength) {
    // The character A is the unit 41 00, and XOR with K (4B) gives 0a 4b. The high byte is
    // scrambled too, hence four digits for each character.
    EXPECT_EQ(myXor("K", "A"), "0a4b");
    EXPECT_EQ(myXor("KEY", ""), "");
    // U+6E2C: units 2C 6E, XOR 'K' (4B) -> 67 25.
    EXPECT_EQ(myXor("K", wxString::FromUTF8("\xe6\xb8\xac")), "6725");
    // Longer than the old fixed work area: nothing is cut.
    const wxString longText(wxUniChar('x'), 5000);
    const wxString got = myXor("abcdefgh", longText);
    EXPECT_EQ(got.length(), 20000u);
    // The start of a long result depends only on the first characters and the key, so it must
    // equal the result for a short text.
    EXPECT_EQ(got.Left(8), myXor("abcdefgh", "xx"));
    // A character the locale's conversion rejects gives nothing.
    wxString bad("a");
    bad += wxUniChar(0xD800);
    EXPECT_EQ(myXor("K", bad), "");
}

// Undoes the return code's scrambling and unit encoding.
wxString szUnscramble(const wxString& code, const wxString& subCode) {
    // Skips the five characters of "code=".
    const std::string digits = code.Mid(5).ToStdString();
    std::string bytes;
    for (size_t k = 0; 2 * k + 1 < digits.size(); ++k) {
        const int v = std::stoi(digits.substr(2 * k, 2), nullptr, 16);
        // XOR undoes itself when the same key byte meets the same position, so k counts bytes, not
        // characters. N is 4E 00; with the key dgj it is sent as 2a 67 and comes back here.
        // subCode must not be empty, or the remainder would divide by zero.
        bytes += static_cast<char>(v ^ static_cast<unsigned char>(subCode[k % subCode.length()]));
    }
    wxString text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += wxUniChar(static_cast<unsigned char>(bytes[i]) |
                          (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8));
    }
    return text;
}

TEST(ReturnCode, CarriesNonceQueryAndAuthCode) {
    // The part between the first and second = is what counts, here abcdefghij. Its characters at
    // 3, 6 and 9 form the scrambling key dgj, while all ten go into the authentication code.
    const wxString cookie = "sid=abcdefghij=rest";
    const wxString query = "App_ver=3.0&isp=x&speed=12.34";
    const wxString localIp = "192.168.1.10";
    ScopedRecordLog rec;
    const wxString code = generate_return_code(query, localIp, cookie);
    ASSERT_TRUE(code.StartsWith("code="));
    EXPECT_TRUE(std::regex_match(code.Mid(5).ToStdString(), std::regex("([0-9a-f]{4})+")));
    const wxString combined = szUnscramble(code, "dgj");
    EXPECT_EQ(code.length(), 5 + 4 * combined.length());
    const wxString auth = szExpectedAuth(localIp.ToStdString(), "abcdefghij");
    const std::regex shape("Null=[0-9]{2,8}&(.*)&auth_code=([0-9a-f]{32})");
    std::smatch m;
    // Needs a name of its own, because the match results in m point into this string.
    const std::string text = combined.ToStdString();
    ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
    EXPECT_EQ(m[1], query.ToStdString());
    EXPECT_EQ(m[2], auth.ToStdString());
    EXPECT_EQ(query, "App_ver=3.0&isp=x&speed=12.34");

    // The trace names the steps and nothing made from the cookie.
    const std::vector<wxString> want = {"Cast to wchar_t", "iHiLowChange", "Bytes2String(2)",
                                        "Xor"};
    // Compares the full list, so one more, one fewer or a reordered trace line fails the test.
    EXPECT_EQ(rec.log.lines, want);
    for (const wxString& line : rec.log.lines) {
        EXPECT_EQ(line.Find("abcdefghij"), wxNOT_FOUND);
        EXPECT_EQ(line.Find(auth), wxNOT_FOUND);
    }
}

TEST(ReturnCode, LongQueryIsNotCut) {
    const wxString query = "App_ver=3.0&pad=" + wxString(wxUniChar('p'), 6000);
    const wxString code = generate_return_code(query, "10.0.0.1", "sid=0123456789");
    // The cookie value 0123456789 gives the key 369.
    const wxString combined = szUnscramble(code, "369");
    EXPECT_TRUE(combined.Contains(query));
    EXPECT_TRUE(combined.EndsWith("&auth_code=" + szExpectedAuth("10.0.0.1", "0123456789")));
}

TEST(ReturnCode, NoUsableCookieGivesNoCode) {
    struct Case {
        const char* cookie;
        bool usable;
    };
    // A cookie is usable when at least four characters follow the first =, up to the next = or the
    // end. The name before it may be empty.
    const std::vector<Case> cases = {
        {"", false},        {"sid", false},  {"sid=", false},
        {"sid=abc", false}, {"=abc", false}, {"name=abc=def", false},
        {"sid=abcd", true}, {"=abcd", true}, {"name=abcd=def", true},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so the count of one line below belongs to this cookie alone.
        ScopedRecordLog rec;
        const wxString code = generate_return_code("App_ver=3.0", "10.0.0.1", c.cookie);
        EXPECT_EQ(!code.empty(), c.usable) << "cookie '" << c.cookie << "'";
        if (!c.usable) {
            // Stops the test before lines[0] is read from an empty list.
            ASSERT_EQ(rec.log.lines.size(), 1u);
            EXPECT_TRUE(rec.log.lines[0].StartsWith("[generate_return_code]"));
        }
    }
    EXPECT_EQ(generate_return_code_tracert("a", "b"), "");
}

TEST(MyRandom, StaysInsideTheBounds) {
    EXPECT_EQ(myrandom(5, 5), 5);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 20000; ++i) {
        const int v = myrandom(0, 9999);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9999);
        // A range of two values shows that both bounds can be drawn; over 20000 rounds, missing
        // either by chance is practically impossible.
        const int small = myrandom(0, 1);
        sawLow |= small == 0;
        sawHigh |= small == 1;
    }
    EXPECT_TRUE(sawLow && sawHigh);
    // Bounds given in the wrong order are accepted, and the result still lies between them.
    const int r = myrandom(9, 3);
    EXPECT_TRUE(r >= 3 && r <= 9);
}

TEST(Md5, Rfc1321TestSuite) {
    const std::vector<std::pair<const char*, const char*>> suite = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite) {
        EXPECT_EQ(MD5_wxString(text), digest) << "'" << text << "'";
    }
}

std::string szDigestHex(const unsigned char d[16]) {
    char out[33];
    for (int i = 0; i < 16; ++i) {
        // Each call writes two digits and a closing zero, which the next call overwrites. The last
        // zero lands in out[32], hence the 33 characters.
        snprintf(out + 2 * i, 3, "%02x", d[i]);
    }
    return out;
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
    std::mt19937 gen(7);
    // The lengths sit around the MD5 block edges. Padding needs 9 bytes, so 55 still fits in one
    // 64-byte block and 56 needs a second; 119 and 120 do the same one block later.
    for (unsigned len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::vector<unsigned char> data(len);
        for (auto& b : data) {
            b = static_cast<unsigned char>(gen());
        }
        MD5_CTX whole, parts;
        unsigned char d1[16], d2[16];
        MD5Init(&whole);
        MD5Update(&whole, data.data(), len);
        MD5Final(d1, &whole);
        MD5Init(&parts);
        for (unsigned pos = 0; pos < len;) {
            // Pieces are 1 to 70 bytes long, cut to what is left, so some fill a block only partly
            // and some reach across its end. For length 0 the loop makes no update at all.
            const unsigned step = std::min<unsigned>(len - pos, 1 + gen() % 70);
            MD5Update(&parts, data.data() + pos, step);
            pos += step;
        }
        MD5Final(d2, &parts);
        EXPECT_EQ(szDigestHex(d1), szDigestHex(d2)) << "length " << len;
    }
}

// libmd's C functions of the same names, loaded beside ours, must neither be
// replaced by ours nor replace them.
TEST(Md5, LivesBesideLibmd) {
    // RTLD_GLOBAL makes libmd's symbols visible to the whole process, which is what gives equal
    // names a chance to clash.
    void* md = dlopen("libmd.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (md == nullptr) {
        GTEST_SKIP() << "libmd not installed";
    }
    using DataFn = char* (*)(const unsigned char*, size_t, char*);
    auto mdData = reinterpret_cast<DataFn>(dlsym(md, "MD5Data"));
    ASSERT_NE(mdData, nullptr);
    // Confirms that libmd really exports a function of the same name; without it the test would
    // prove nothing.
    ASSERT_NE(dlsym(md, "MD5Init"), nullptr);
    std::mt19937 gen(11);
    for (unsigned len : {0u, 3u, 64u, 200u, 4099u}) {
        std::string text;
        for (unsigned i = 0; i < len; ++i) {
            // Gives characters from ! to z, all plain ASCII, so turning the text into a wxString
            // cannot change what is hashed.
            text += static_cast<char>('!' + gen() % 90);
        }
        char ref[33];
        mdData(reinterpret_cast<const unsigned char*>(text.data()), text.size(), ref);
        EXPECT_EQ(MD5_wxString(text), ref) << "length " << len;
    }
    // Comes after the last use of mdData, which points into the library.
    dlclose(md);
}

} // namespace
