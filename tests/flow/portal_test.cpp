// Portal conventions: request targets, reply texts, markers and the
// de-scrambling of payloads, with the stand-in's own scrambling.
#include "flow/portal.h"
#include "net/isp.h"
#include "support/portal_env.h"
#include "support/trace_capture.h"
#include "wexa_codec.h"
#include "velmar_settings.h"

#include <wx/base64.h>

#include <cstdio>
#include <string>

#include <unistd.h>

using nettest::LoopbackPortal;
using rig::HttpReply;

namespace {

// Checks how request targets are escaped and joined, how reply bytes become text and how scrambled
// payloads are decoded, then sends real requests to a loopback server. The decoder is tested
// against the program's own encoder and also against a scrambler written out here, because an
// error shared by encoder and decoder would survive a plain round trip. The request tests script
// the server first, call portal_get or portal_post, and then compare the returned text or the
// logged targets.
struct ValueCase {
    const wchar_t* value;
    const char* wire;
};

TEST(PortalTarget, QueryValuesKeepOnlyUnreservedAndColon) {
    // Values are escaped byte by byte in UTF-8, so U+4E2D becomes %E4%B8%AD. The characters &, =
    // and # must be escaped or a value could start another pair or cut the query short, and CR and
    // LF would otherwise break the request line. The colon stays, which leaves IPv6 addresses as
    // they are.
    const ValueCase cases[] = {
        {L"3.0", "3.0"},
        {L"A B", "A%20B"},
        {L"2001:db8::1", "2001:db8::1"},
        {L"198.51.100.7", "198.51.100.7"},
        {L"a&b=c#d", "a%26b%3Dc%23d"},
        {L"line\r\nbreak", "line%0D%0Abreak"},
        {L"x/y?z+%", "x%2Fy%3Fz%2B%25"},
        {L"-._~", "-._~"},
        {L"", ""},
        {L"\u4e2d", "%E4%B8%AD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WEXA::portal_query_value(c.value).ToStdString(), c.wire) << c.wire;
    }
}

TEST(PortalTarget, PathThenPairsJoinedByAmpersand) {
    // With no pairs the path stays bare, without a trailing question mark.
    EXPECT_EQ(WEXA::portal_target("/app/get_ip.aspx"), "/app/get_ip.aspx");
    EXPECT_EQ(
        WEXA::portal_target("/app/get_content2.aspx",
                            {{"App_ver", "3.0"}, {"Isp", "Big ISP&Co"}, {"wan_ipv4", "null"}}),
        "/app/get_content2.aspx?App_ver=3.0&Isp=Big%20ISP%26Co&wan_ipv4=null");
    EXPECT_EQ(WEXA::portal_marker("a1"), "error_http_a1");
}

TEST(PortalHosts, WebHostIsKeptInLetterPairForm) {
    const std::string host = WEXA::web_server_host();
    EXPECT_TRUE(WEXA::NET::is_whois_server_name(host)) << host; // a plausible host name
    // Encodes the host again and compares it with the stored form, so both directions of the
    // encoding have to agree.
    EXPECT_EQ(WEXA::textEncode(host), VELMAR_WEB_HOST_ENC);
    EXPECT_FALSE(WEXA::portal_host().empty());
}

TEST(PortalReplyText, ControlCharactersZeroByteAndUtf8) {
    // 0x1E becomes ";" and 0x1F becomes "=", which turns the separators into a key=value list. The
    // literal is split because a hex escape takes in every hex digit after it, and b and c are hex
    // digits.
    EXPECT_EQ(WEXA::portal_reply_text("a\x1e"
                                      "b\x1f"
                                      "c",
                                      false),
              "a;b=c");
    // The flag decides the fate of a carriage return: true turns it into a space, false leaves it
    // in the text.
    EXPECT_EQ(WEXA::portal_reply_text("a=1\r", true), "a=1 ");
    EXPECT_EQ(WEXA::portal_reply_text("a=1\r", false), "a=1\r");
    // The explicit length 8 covers "k=v", the zero byte and "rest". Without it the string
    // constructor itself would stop at the zero byte and the cut would go untested.
    EXPECT_EQ(WEXA::portal_reply_text(std::string("k=v\0rest", 8), false), "k=v");
    EXPECT_EQ(WEXA::portal_reply_text("Isp=\xe4\xb8\xad", false), wxString(L"Isp=\u4e2d"));
    // Broken UTF-8 keeps the readable part.
    EXPECT_EQ(WEXA::portal_reply_text("a=\xff"
                                      "b",
                                      false),
              wxString(L"a=\ufffdb"));
}

// The message bytes of a text: two-byte units, low byte first.
std::string units(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        // U+4E2D gives the bytes 2D 4E. Bits above the lowest sixteen are dropped, so texts passed
        // in must stay within U+FFFF.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

TEST(Decodemessage, RoundTripsWhatThePortalScrambles) {
    const wxString kv = L"wan_ipv4=198.51.100.7;name=\u4e2d\u83ef;x=";
    EXPECT_EQ(WEXA::decodemessage(WEXA::encodemessage(kv)), kv);
    EXPECT_EQ(WEXA::decodemessage(WEXA::encodemessage("k=v", "xx")), "k=v");
    // Long enough to use every key byte and the transport substitutes.
    wxString longer;
    for (int i = 0; i < 300; ++i) {
        longer += wxString::Format("key%d=value%d;", i, i * 7);
    }
    const wxString payload = WEXA::encodemessage(longer);
    // Base64's own "=", "+" and "/" are swapped for substitutes, so none of them may be left in a
    // payload.
    EXPECT_FALSE(payload.Contains("=") || payload.Contains("+") || payload.Contains("/"));
    EXPECT_EQ(WEXA::decodemessage(payload), longer);
}

// Scrambles as the portal is told to, without the program's own encoder.
std::string scramble_by_hand(const std::string& message) {
    const wxString key = wxString::FromUTF8(VELMAR_PORTAL_XOR_KEY);
    std::string key_bytes;
    // Spreads the key over 40 bytes, two for each of 20 characters with the low byte first.
    // Positions beyond the end of a shorter key count as zero.
    for (std::size_t i = 0; i < 20; ++i) {
        const unsigned v = i < key.length() ? static_cast<unsigned>(key[i].GetValue()) : 0u;
        key_bytes.push_back(static_cast<char>(v & 0xFF));
        key_bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    const std::string seq_hex = VELMAR_PORTAL_XOR_SEQ;
    std::string data;
    for (std::size_t j = 0; j < message.size(); ++j) {
        // The sequence is five bytes written as hex pairs and repeats every 5 bytes, while the key
        // repeats every 40. For j = 7 this takes the pair at offset 4, the third one, together
        // with key byte 7.
        const auto seq = static_cast<char>(std::stoi(seq_hex.substr(2 * (j % 5), 2), nullptr, 16));
        data.push_back(static_cast<char>(message[j] ^ key_bytes[j % 40] ^ seq));
    }
    // The 33 trailer bytes are added after the XOR loop and so go out unscrambled; the decoder
    // drops them, which is why a two-byte message means 35 decoded bytes.
    data += std::string(33, '\x7f');
    std::string b64 = wxBase64Encode(data.data(), data.size()).ToStdString();
    const std::string subst = VELMAR_PORTAL_B64_SUBST;
    for (auto& c : b64) {
        // Each character is tested once against its original value, so a substitute just written
        // is not replaced again.
        c = c == '=' ? subst[0] : c == '+' ? subst[1] : c == '/' ? subst[2] : c;
    }
    return b64;
}

TEST(Decodemessage, ReadsAPayloadScrambledByHand) {
    const std::wstring text =
        L"PFX&;wan_ipv6=2001:db8::7;isp=\u4e2d\u83ef\u96fb\u4fe1;pad=~~~~>>>>";
    const std::string payload = scramble_by_hand(units(text));
    // The leading "PFX&;" is gone from the result, and the non-Latin characters and the run of "~"
    // and ">" come through unchanged.
    EXPECT_EQ(WEXA::decodemessage(wxString::FromUTF8(payload)),
              wxString(L"wan_ipv6=2001:db8::7;isp=\u4e2d\u83ef\u96fb\u4fe1;pad=~~~~>>>>"));
}

// Every kind of damage gives the same fixed text: an empty payload, a space or newline, a missing
// last character, which leaves a length that is no multiple of four, and characters outside the
// alphabet. An empty payload is thus distinct from a trailer-only one, which decodes to an empty
// string.
TEST(Decodemessage, DamagedPayloadsAreWrongStringType) {
    const wxString good = WEXA::encodemessage("k=v");
    const wxString cases[] = {
        "",
        good.Left(good.length() / 2) + " " + good.Mid(good.length() / 2),
        good + "\n",
        good.Left(good.length() - 1),
        L"\u4e2d" + good,
        "#####",
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WEXA::decodemessage(c), WEXA::kWrongStringType) << c.utf8_string();
    }
}

TEST(Decodemessage, MessageLengthsAndPrefixRules) {
    // 35 decoded bytes: 2 message bytes, one character; 36: still one.
    auto chars_of = [](const std::string& message) {
        // Encodes raw bytes, which allows odd message lengths that a text could not produce.
        return WEXA::decodemessage(WEXA::encodemessage_bytes(message));
    };
    EXPECT_EQ(chars_of(units(L"&")).length(), 0u); // only the "&": nothing after it
    // The results fit a start two places after the "&": here it is at index 2 and the text begins
    // at 4. With no "&", as in the next case, index -1 plus 2 gives 1 and only the first character
    // is lost.
    EXPECT_EQ(chars_of(units(L"xx&;k=v")), "k=v");
    EXPECT_EQ(chars_of(units(L"xk=v")), "k=v"); // no "&": from the second character
    EXPECT_EQ(chars_of(units(L"ab&")), "");     // "&" last
    EXPECT_EQ(chars_of(""), "");                // trailer only
    // Two message bytes (35 decoded) and three (36): one character each.
    EXPECT_EQ(chars_of(units(L"Q")), "");
    EXPECT_EQ(chars_of(units(L"Q") + "z"), "");
    EXPECT_EQ(chars_of(units(L"ABC")).length(), 2u);
    // Seven message bytes hold three whole units; the odd byte is dropped, and so is the first
    // character, leaving two.
    EXPECT_EQ(chars_of(units(L"ABC") + "z").length(), 2u);
}

TEST(Decodemessage, PayloadBeyondTenThousandBytesDecodesWhole) {
    // 10000 bytes are 5000 characters, less the first because there is no "&". In the same way
    // 30002 bytes give 15001 characters and a result of 15000.
    EXPECT_EQ(WEXA::decodemessage(WEXA::encodemessage_bytes(std::string(10000, 'a'))).length(),
              4999u);
    EXPECT_EQ(WEXA::decodemessage(WEXA::encodemessage_bytes(std::string(30002, 'a'))).length(),
              15000u);
}

// Every test gets its own record and its own server, so cookies, scripts and logged requests do
// not carry over.
class PortalRequests : public ::testing::Test {
protected:
    WEXA::gCommon com;
    LoopbackPortal portal;
};

TEST_F(PortalRequests, EmptyOrFailedRepliesGiveTheMarker) {
    HttpReply empty;
    HttpReply cut;
    cut.early = HttpReply::Close::before_reply;
    portal.server().script("/empty", {empty});
    portal.server().script("/cut", {cut});
    // The second argument only names the request in the marker. An empty body and a connection
    // closed before the reply look the same to the caller.
    EXPECT_EQ(WEXA::portal_get(com, "a2", "127.0.0.1", "/empty", false, portal.port4()),
              "error_http_a2");
    EXPECT_EQ(WEXA::portal_get(com, "wan_ipv4", "127.0.0.1", "/cut", false, portal.port4()),
              "error_http_wan_ipv4");
    EXPECT_EQ(WEXA::portal_post(com, "c", "127.0.0.1", "/empty", "code=1", portal.port4()),
              "error_http_c");
    // A failed connection prints a line on standard output, which is captured here and thrown
    // away.
    testing::internal::CaptureStdout();
    EXPECT_EQ(WEXA::portal_get(com, "a1", "127.0.0.1", "/x", true, nettest::closed_port()),
              "error_http_a1");
    testing::internal::GetCapturedStdout();
}

TEST_F(PortalRequests, ScrambledReplyFromTheStandInDecodes) {
    std::string error;
    const std::string dir = rig::make_temp_dir("net-script");
    ASSERT_TRUE(rig::write_file(dir + "/script",
                                "/app/get_ip.aspx scramble=wan_ipv4=198.51.100.7%3Bextra=1\n"
                                "/plain body=a%1Eb%1Fc%0D\n"));
    ASSERT_TRUE(portal.server().load_script(dir + "/script", error)) << error;
    const wxString reply =
        WEXA::portal_get(com, "wan_ipv4", "127.0.0.1", "/app/get_ip.aspx", false, portal.port4());
    EXPECT_EQ(WEXA::decodemessage(reply), "wan_ipv4=198.51.100.7;extra=1");
    EXPECT_EQ(WEXA::portal_get(com, "a1", "127.0.0.1", "/plain", true, portal.port4()), "a;b=c ");
    EXPECT_EQ(WEXA::portal_get(com, "a2", "127.0.0.1", "/plain", false, portal.port4()), "a;b=c\r");
    const auto reqs = portal.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/app/get_ip.aspx");
    // The script has to go first, because rmdir removes only an empty directory.
    std::remove((dir + "/script").c_str());
    ::rmdir(dir.c_str());
}

} // namespace
