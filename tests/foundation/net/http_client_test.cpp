// The HTTP client against a loopback stand-in portal on free ports: request
// bytes, cookie capture, failures and limits.
#include "net/httpclient.h"
#include "support/portal_env.h"
#include "support/resident_peak.h"
#include "support/trace_capture.h"

#include <boost/beast/core/error.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using nettest::LoopbackPortal;
using rig::HttpReply;
using WEXA::NET::httpclient;
using WEXA::NET::HttpLimits;

namespace {

// Everything except status and body keeps the HttpReply defaults; tests then set the one flag that
// makes the reply special.
HttpReply body_reply(const std::string& body, int status = 200) {
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

// Each text becomes a Set-Cookie field of its own, in the given order, which the case on the last
// qualifying one depends on.
HttpReply cookie_reply(std::vector<std::string> set_cookies) {
    HttpReply r;
    r.body = "ok";
    for (auto& c : set_cookies) {
        r.headers.emplace_back("Set-Cookie", c);
    }
    return r;
}

// Each case holds the session cookie as the program's record would: it goes
// with every request and a GET's reply may replace it.
class HttpClient : public ::testing::Test {
protected:
    // Passes the fixture's cookie along, so a reply can change it for the next call. The error
    // code is dropped here; tests that need it call get_via themselves.
    std::string get(const std::string& host, const std::string& port, const std::string& target,
                    const HttpLimits& limits = HttpLimits{}) {
        boost::system::error_code ec;
        return httpclient::get_via(host, port, target, cookie, limits, ec);
    }
    // The POST counterpart of get, using the same cookie. Its error code is dropped too, so a
    // failure shows only as the empty text.
    std::string post(const std::string& host, const std::string& port, const std::string& target,
                     const std::string& body, const HttpLimits& limits = HttpLimits{}) {
        boost::system::error_code ec;
        return httpclient::post_via(host, port, target, body, cookie, limits, ec);
    }

    // googletest builds a new fixture for each test, so a test starts with an empty cookie and
    // with a portal that has seen no requests.
    wxString cookie;

    LoopbackPortal portal;
};

TEST_F(HttpClient, GetRequestIsByteExactWithAndWithoutCookie) {
    // "*" answers any path without a script of its own, and its single reply serves both requests
    // below.
    portal.server().script("*", {body_reply("a")});
    EXPECT_EQ(
        get("127.0.0.1", portal.port4(), "/app/get_testid2.aspx?APP_Platform=mac&App_ver=3.0"),
        "a");
    cookie = "sid=abc";
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/keeptrack.aspx"), "a");
    const auto reqs = portal.requests();
    // Stops the test unless both requests arrived, as the lines below index the list.
    ASSERT_EQ(reqs.size(), 2u);
    // The raw bytes are compared, so field order, spacing and the User-Agent text are all fixed
    // here. An empty cookie must leave out the Cookie field altogether, not send it empty.
    EXPECT_EQ(reqs[0].raw, "GET /app/get_testid2.aspx?APP_Platform=mac&App_ver=3.0 HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "User-Agent: Boost.Beast/300\r\n"
                           "\r\n");
    EXPECT_EQ(reqs[1].raw, "GET /keeptrack.aspx HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "User-Agent: Boost.Beast/300\r\n"
                           "Cookie: sid=abc\r\n"
                           "\r\n");
}

TEST_F(HttpClient, HostOfAnIpv6LiteralIsBracketedForGetOnly) {
    portal.server().script("*", {body_reply("r")});
    cookie = "sid=abc";
    EXPECT_EQ(get("::1", portal.port6(), "/app/get_ip.aspx"), "r");
    EXPECT_EQ(post("::1", portal.port6(), "/app/report.aspx", "code=00ff"), "r");
    const auto reqs = portal.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Host holds the address alone, in brackets and without the port, although the portal listens
    // on a free one.
    EXPECT_EQ(reqs[0].raw, "GET /app/get_ip.aspx HTTP/1.1\r\n"
                           "Host: [::1]\r\n"
                           "User-Agent: Boost.Beast/300\r\n"
                           "Cookie: sid=abc\r\n"
                           "\r\n");
    // The POST form has the address without brackets. Cookie stands between Content-Type and
    // Content-Length, and the length 9 is that of "code=00ff".
    EXPECT_EQ(reqs[1].raw, "POST /app/report.aspx HTTP/1.1\r\n"
                           "Host: ::1\r\n"
                           "User-Agent: Boost.Beast/300\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Cookie: sid=abc\r\n"
                           "Content-Length: 9\r\n"
                           "\r\n"
                           "code=00ff");
}

TEST_F(HttpClient, PostWithoutCookieHasNoCookieField) {
    portal.server().script("*", {body_reply("r")});
    EXPECT_EQ(post("127.0.0.1", portal.port4(), "/app/report.aspx", ""), "r");
    const auto reqs = portal.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // An empty body is still announced with Content-Length: 0 and keeps its Content-Type.
    EXPECT_EQ(reqs[0].raw, "POST /app/report.aspx HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "User-Agent: Boost.Beast/300\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 0\r\n"
                           "\r\n");
}

// One GET reply and the cookie the caller should hold after it, having started from "old=1".
struct CookieCase {
    const char* name;
    std::vector<std::string> set_cookies;
    std::string expected;
};

TEST_F(HttpClient, SetCookieCasesOfGetReplies) {
    // The cookie is the text before the first semicolon, and a field without a semicolon does not
    // count. Of "a=1; path=/", "b=2; path=/" and "c=3" the last does not qualify, so "b=2" stays.
    // A leading semicolon does qualify, and the text before it is empty.
    const CookieCase cases[] = {
        {"with attributes", {"sid=xyz; path=/"}, "sid=xyz"},
        {"no semicolon keeps the old one", {"sid=xyz"}, "old=1"},
        {"last qualifying wins", {"a=1; path=/", "b=2; path=/", "c=3"}, "b=2"},
        {"leading semicolon empties it", {"; path=/"}, ""},
        {"no Set-Cookie keeps it", {}, "old=1"},
        {"a control byte later requests would refuse keeps it", {"sid=ba\td; path=/"}, "old=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the GET before may have replaced it.
        cookie = "old=1";
        portal.server().script("*", {cookie_reply(c.set_cookies)});
        EXPECT_EQ(get("127.0.0.1", portal.port4(), "/initialize.aspx"), "ok");
        EXPECT_EQ(cookie.utf8_string(), c.expected);
    }
}

TEST_F(HttpClient, FieldNameCaseIsIgnoredAndCookieGoesBackNextTime) {
    HttpReply r = body_reply("ok");
    r.headers.emplace_back("set-cookie", "ASP.NET_SessionId=q1w2e3r4; path=/; HttpOnly");
    // The path's own script goes before "*", so only the first request gets the cookie reply.
    portal.server().script("/initialize.aspx", {r});
    portal.server().script("*", {body_reply("next")});
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/initialize.aspx"), "ok");
    EXPECT_EQ(cookie, "ASP.NET_SessionId=q1w2e3r4");
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/keeptrack.aspx"), "next");
    const auto reqs = portal.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The first request went out before a cookie was known. The second carries the stored text
    // without path and HttpOnly.
    EXPECT_FALSE(reqs[0].has_header("Cookie"));
    EXPECT_EQ(reqs[1].header("Cookie"), "ASP.NET_SessionId=q1w2e3r4");
}

TEST_F(HttpClient, PostRepliesNeverChangeTheCookie) {
    cookie = "sid=keep";
    portal.server().script("*", {cookie_reply({"sid=new; path=/"})});
    // The body "ok" shows that the reply was read in full, so the cookie below was not kept merely
    // because the call failed.
    EXPECT_EQ(post("127.0.0.1", portal.port4(), "/app/report.aspx", "code=1"), "ok");
    EXPECT_EQ(cookie, "sid=keep");
}

TEST_F(HttpClient, BodiesOfAnyStatusAndFraming) {
    HttpReply chunked = body_reply("first-half|second-half");
    chunked.chunked = true;
    HttpReply until_close = body_reply("read to the end");
    // Without a length the body ends where the server closes the connection, so this close must
    // count as success.
    until_close.no_length = true;
    portal.server().script("/404", {body_reply("not here", 404)});
    portal.server().script("/500", {body_reply("oops", 500)});
    portal.server().script("/chunked", {chunked});
    portal.server().script("/close", {until_close});
    portal.server().script("/empty", {body_reply("")});
    // The status has no influence on the result: the text of a 404 or 500 page is returned like
    // that of a 200.
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/404"), "not here");
    EXPECT_EQ(post("127.0.0.1", portal.port4(), "/500", "x"), "oops");
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/chunked"), "first-half|second-half");
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/close"), "read to the end");
    // An empty body gives the same result as a failed call, so the returned text alone cannot tell
    // the two apart.
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/empty"), "");
}

TEST_F(HttpClient, RefusedConnectionPrintsForGetOnly) {
    // Nothing listens on this port, so the connection is refused at once and no time limit is
    // involved.
    const std::string port = nettest::closed_port();
    boost::system::error_code ec;
    testing::internal::CaptureStdout();
    EXPECT_EQ(httpclient::get_via("127.0.0.1", port, "/", cookie, HttpLimits{}, ec), "");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ec);
    // The printed line must be the message of the very error handed back to the caller, with a
    // single line break.
    EXPECT_EQ(printed, ec.message() + "\n");

    // googletest allows one stdout capture at a time, so the first had to be fetched before this
    // one starts.
    testing::internal::CaptureStdout();
    EXPECT_EQ(httpclient::post_via("127.0.0.1", port, "/", "b", cookie, HttpLimits{}, ec), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(ec);
}

TEST_F(HttpClient, EarlyCloseAndSilenceGiveEmptyWithinTheLimit) {
    HttpReply before;
    before.early = HttpReply::Close::before_reply;
    HttpReply headers = body_reply("0123456789");
    headers.early = HttpReply::Close::mid_headers;
    HttpReply body = body_reply("0123456789");
    body.early = HttpReply::Close::mid_body;
    HttpReply silent;
    silent.silent = true;
    HttpReply slow = body_reply("late");
    // Three seconds is beyond both the read limit of 1000 ms and the 2500 ms check below, so a
    // client that waits for this reply fails.
    slow.delay_ms = 3000;
    // Every byte in time for a per-read limit, the whole far too late.
    HttpReply drip = body_reply(std::string(100, 'd'));
    // At 50 ms a byte the 100 bytes take about 5 seconds. The limit of 1000 ms must therefore
    // cover the whole reply and may not start again with each byte.
    drip.drip_ms = 50;
    portal.server().script("/before", {before});
    portal.server().script("/headers", {headers});
    portal.server().script("/body", {body});
    portal.server().script("/silent", {silent});
    portal.server().script("/slow", {slow});
    portal.server().script("/drip", {drip});

    HttpLimits quick;
    // Only the read limit is shortened; the other limits keep their defaults, since connecting and
    // sending are not what fails here.
    quick.read = std::chrono::milliseconds(1000);
    for (const char* path : {"/before", "/headers", "/body", "/silent", "/slow", "/drip"}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(get("127.0.0.1", portal.port4(), path, quick), "");
        const auto took = std::chrono::steady_clock::now() - t0;
        // Read failures are never printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The margin over 1000 ms allows for a slow machine but stays below the 3000 ms of the
        // slow reply.
        EXPECT_LT(took, std::chrono::milliseconds(2500));
        EXPECT_EQ(post("127.0.0.1", portal.port4(), path, "x", quick), "");
    }
}

TEST_F(HttpClient, StalledSendEndsAtTheSendLimit) {
    HttpReply stall;
    // The server leaves the request unread, so the socket buffers fill up and the send can no
    // longer proceed.
    stall.noread = true;
    portal.server().script("*", {stall});
    HttpLimits quick;
    quick.send = std::chrono::milliseconds(1000);
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    boost::system::error_code ec;
    // Called directly because the error code is needed below. The 32 MiB body is meant to be far
    // more than the sockets can hold between the two ends.
    EXPECT_EQ(httpclient::post_via("127.0.0.1", portal.port4(), "/app/report.aspx",
                                   std::string(32 * 1024 * 1024, 'c'), cookie, quick, ec),
              "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto took = std::chrono::steady_clock::now() - t0;
    // The send limit ended it (nothing else would: the server holds the
    // connection open); the upper bound only keeps a loaded machine in.
    EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    // Slightly under the limit of 1000 ms, to allow for timer rounding, yet late enough to rule
    // out an early failure.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(20));
    // The portal has recorded the request, so the client did connect and start sending before it
    // stalled.
    ASSERT_EQ(portal.requests().size(), 1u);
}

TEST_F(HttpClient, OversizedRepliesAreEmpty) {
    // 9 MiB is over the default body limit, while the 1000 bytes of "/fits" are within it.
    portal.server().script("/big", {body_reply(std::string(9 * 1024 * 1024, 'b'))});
    portal.server().script("/fits", {body_reply(std::string(1000, 'f'))});
    HttpReply huge_header = body_reply("x");
    // 20000 bytes in one field pass the header bound of 16384, even though the body is a single
    // byte.
    huge_header.headers.emplace_back("X-Filler", std::string(20000, 'h'));
    portal.server().script("/header", {huge_header});
    HttpLimits small;
    // One byte less than the body of "/fits", so the same reply is refused with this limit and
    // accepted with the default.
    small.body_limit = 999;
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/big"), "");
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/fits", small), "");
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/fits").size(), 1000u);
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/header"), "");
}

// Builds a reply from literal bytes: raw first, then stream over and over up to stream_bytes, then
// stream_end. With the defaults only raw is sent. The status and framing have to be written out in
// raw.
HttpReply raw_reply(const std::string& raw, const std::string& stream = "",
                    uint64_t stream_bytes = 0, const std::string& stream_end = "") {
    HttpReply r;
    r.raw = raw;
    r.stream = stream;
    r.stream_bytes = stream_bytes;
    r.stream_end = stream_end;
    return r;
}

// Joins the text to itself the given number of times; zero gives an empty text.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Replies a hostile or an odd portal sends. A refused one gives the empty
// result at once, whatever the peer goes on sending, and within bounded
// memory; the interim replies HTTP allows before the final one are passed
// over. The endless ones send far more than the bound allows (128 MiB) and
// then hold the connection, so that a client without the bound keeps it
// all and waits for its read limit.
TEST_F(HttpClient, HostileRepliesAreBounded) {
    // Stops after one complete chunk holding "ok". A case goes on from there with another chunk
    // line, or with "0\r\n", which ends the body and opens the trailer.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n";
    const std::string final_ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Differs from final_ok only in its cookie, which shows that the final reply's header is the
    // one used after an interim reply.
    const std::string cookie_ok =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: sid=final; path=/\r\n\r\nok";
    const uint64_t kEndless = 128u * 1024 * 1024;
    // The last three members differ by method: a POST must leave the cookie at "old=1", and the
    // trace text is stored without the method prefix, which the loop adds.
    struct Case {
        const char* name;
        HttpReply reply;
        std::string body;   // "" when refused
        std::string cookie; // after a GET, from "old=1"
        const char* trace;  // a trace line the refusal gives, or nullptr
    };
    // Must match the client's trace line word for word, including the number of bytes.
    const char* const kBeyond = "reply refused: a header, chunk line or trailer beyond 16384 bytes";
    // The cases mark the exact edges: 16 interim replies pass and 17 are refused. Cookies count
    // only from the header of the final reply, not from a trailer or an interim reply. 101 is
    // refused outright, although it is a 1xx reply too. "X-T: y\r\n" has 8 bytes, so 16000000
    // bytes make the two million trailer fields.
    const Case cases[] = {
        {"endless chunk line", raw_reply(chunked, "f", kEndless), "", "old=1", kBeyond},
        {"endless chunk extension", raw_reply(chunked + "1;ext=", "e", kEndless), "", "old=1",
         kBeyond},
        {"endless trailer field", raw_reply(chunked + "0\r\nX-Trailer: ", "t", kEndless), "",
         "old=1", kBeyond},
        {"two million trailer fields", raw_reply(chunked + "0\r\n", "X-T: y\r\n", 16000000, "\r\n"),
         "", "old=1", kBeyond},
        {"cookie in the trailer",
         raw_reply(chunked + "0\r\nSet-Cookie: sid=trailer; path=/\r\n\r\n"), "ok", "old=1",
         nullptr},
        {"cookie in the header and in the trailer",
         raw_reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nSet-Cookie: sid=head; "
                   "path=/\r\n\r\n2\r\nok\r\n0\r\nSet-Cookie: sid=trailer; path=/\r\n\r\n"),
         "ok", "sid=head", nullptr},
        {"100 before 200", raw_reply("HTTP/1.1 100 Continue\r\n\r\n" + cookie_ok), "ok",
         "sid=final", nullptr},
        {"103 before 200, its cookie not the reply's",
         raw_reply("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\nSet-Cookie: "
                   "sid=early; path=/\r\n\r\n" +
                   final_ok),
         "ok", "old=1", nullptr},
        {"16 interim replies", raw_reply(repeated("HTTP/1.1 100 Continue\r\n\r\n", 16) + final_ok),
         "ok", "old=1", nullptr},
        {"17 interim replies", raw_reply(repeated("HTTP/1.1 100 Continue\r\n\r\n", 17) + final_ok),
         "", "old=1", "reply refused: more than 16 interim replies"},
        {"endless interim replies",
         raw_reply("HTTP/1.1 103 Early Hints\r\n\r\n", "HTTP/1.1 103 Early Hints\r\n\r\n",
                   kEndless),
         "", "old=1", "reply refused: more than 16 interim replies"},
        {"101 with a cookie",
         raw_reply("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: "
                   "Upgrade\r\nSet-Cookie: sid=switched; path=/\r\n\r\n" +
                   final_ok),
         "", "old=1", "reply refused: 101 Switching Protocols"},
    };
    HttpLimits limits;
    // Twice the 5000 ms allowed below, so a client that only stops at its read limit is sure to
    // fail the time check.
    limits.read = std::chrono::milliseconds(10000);
    for (const Case& c : cases) {
        for (const bool is_get : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (is_get ? " (GET)" : " (POST)"));
            portal.server().script("*", {c.reply});
            cookie = "old=1";
            // A new capture for each round, so a trace line from an earlier case cannot satisfy
            // this one.
            vtest::TraceCapture log;
            // streamed() keeps counting across the cases, so the share of this call is the
            // difference from the value before it.
            const uint64_t streamed_before = portal.server().streamed();
            const vtest::ResidentPeak peak;
            const auto t0 = std::chrono::steady_clock::now();
            const std::string got = is_get ? get("127.0.0.1", portal.port4(), "/t", limits)
                                           : post("127.0.0.1", portal.port4(), "/t", "x", limits);
            const auto took = std::chrono::steady_clock::now() - t0;
            // Read straight after the call, before the output and the checks below can add memory
            // of their own.
            const uint64_t rise_kb = peak.rise_kb();
            const uint64_t took_in = portal.server().streamed() - streamed_before;
            // Prints the measured values even when the test passes, so that the distance to the
            // bounds can be seen.
            std::printf("%s %s: %lld ms, resident +%llu kB, %llu streamed bytes taken\n", c.name,
                        is_get ? "GET" : "POST",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                        static_cast<unsigned long long>(rise_kb),
                        static_cast<unsigned long long>(took_in));
            EXPECT_EQ(got, c.body);
            // Only a GET may take over the case's cookie; after a POST the old one is expected in
            // every case.
            EXPECT_EQ(cookie.utf8_string(), is_get ? c.cookie : "old=1");
            // Refused as soon as the bound is passed, never at the read limit.
            EXPECT_LT(took, std::chrono::milliseconds(5000));
            // 64 MiB, half of what the endless replies send, so a client that stored such a reply
            // whole would go over it.
            EXPECT_LT(rise_kb, 64u * 1024);
            // What the client took before it gave up: the bound and what the
            // sockets hold between the two ends, far below what was sent.
            EXPECT_LT(took_in, 32u * 1024 * 1024);
            // Accepted replies have nullptr here, as they give no refusal line to look for.
            if (c.trace != nullptr) {
                EXPECT_TRUE(
                    log.contains(std::string(is_get ? "[http_get]" : "[http_post]") + c.trace))
                    << log.all();
            }
        }
    }
}

TEST_F(HttpClient, ControlBytesNeverReachTheWire) {
    portal.server().script("*", {body_reply("should not be asked")});
    vtest::TraceCapture log;
    // The line break would end the Host field and begin a new one, so the request has to be
    // refused before anything is sent.
    EXPECT_EQ(get("127.0.0.1\r\nX-Injected: 1", portal.port4(), "/a"), "");
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/a HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /b"), "");
    // The explicit length keeps the zero byte and the "b" behind it; built from the bare literal,
    // the text would end at "/a".
    EXPECT_EQ(post("127.0.0.1", portal.port4(), std::string("/a\0b", 4), "x"), "");
    cookie = "sid=abc\r\nX-Injected: 1";
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/a"), "");
    EXPECT_EQ(post("127.0.0.1", portal.port4(), "/a", "x"), "");
    // A lone tab is refused as well, in line with the Set-Cookie case above in which a value with
    // a tab is not stored.
    cookie = "sid=\tabc";
    EXPECT_EQ(get("127.0.0.1", portal.port4(), "/a"), "");
    // Not one of the six calls may have reached the portal, not even with the offending bytes
    // removed.
    EXPECT_TRUE(portal.requests().empty());
    EXPECT_TRUE(log.contains("[http_get]request refused: control byte in the host"));
    EXPECT_TRUE(log.contains("[http_get]request refused: control byte in the target"));
    EXPECT_TRUE(log.contains("[http_post]request refused: control byte in the target"));
    EXPECT_TRUE(log.contains("[http_get]request refused: control byte in the cookie"));
    EXPECT_TRUE(log.contains("[http_post]request refused: control byte in the cookie"));
    for (const auto& line : log.lines()) {
        // Both cookies contain "abc" and no host or target here does, so finding it in a trace
        // line means that the cookie's value was written out.
        EXPECT_EQ(line.find("abc"), std::string::npos) << "cookie value traced: " << line;
    }
}

// Calls on several threads share nothing: each caller's cookie is its own.
TEST_F(HttpClient, ParallelCallsShareNothing) {
    portal.server().script("/set", {cookie_reply({"sid=parallel; path=/"})});
    portal.server().script("*", {body_reply("ok")});
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // Sized before the threads start and not resized later, so each thread can work on its own
    // element without a lock.
    std::vector<wxString> held(6, wxString("sid=start"));
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                boost::system::error_code ec;
                // Over five rounds an even thread asks for "/set" twice and an odd one three
                // times. "/plain" sets no cookie, so each thread ends with the one from "/set".
                const std::string path = (t + i) % 2 ? "/set" : "/plain";
                // Even threads use IPv4 and odd ones IPv6. get_via is called directly, because the
                // fixture's get would make all threads share one cookie.
                if (httpclient::get_via(t % 2 ? "::1" : "127.0.0.1",
                                        t % 2 ? portal.port6() : portal.port4(), path, held[t],
                                        HttpLimits{}, ec) == "ok") {
                    // Successes are counted in an atomic and compared after the join: 6 threads
                    // with 5 calls each make 30.
                    ++good;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(good.load(), 30);
    for (const wxString& c : held) {
        EXPECT_EQ(c, "sid=parallel");
    }
    // The fixture's own cookie was not passed to any call, so it must still be empty.
    EXPECT_EQ(cookie, "");
    EXPECT_EQ(portal.requests().size(), 30u);
}

TEST(Dnsresolve, LiteralsFillTheirFamilyAndFailuresGiveTwoEmptyTexts) {
    httpclient c;
    boost::system::error_code ec;
    auto v4 = c.dnsresolve("127.0.0.1", "80", ec);
    EXPECT_FALSE(ec);
    // Checked before the lookups, since operator[] on a standard map adds a missing key and would
    // hide its absence.
    EXPECT_EQ(v4.size(), 2u);
    EXPECT_EQ(v4["IPv4"], "127.0.0.1");
    // The family that the literal does not belong to is present with an empty text, not left out.
    EXPECT_EQ(v4["IPv6"], "");
    // A service that names no port fails without any lookup traffic.
    auto bad = c.dnsresolve("127.0.0.1", "no-such-service-name", ec);
    EXPECT_TRUE(ec);
    // A failed call still returns both keys, so callers can read them without checking the error
    // first.
    EXPECT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad["IPv4"], "");
    EXPECT_EQ(bad["IPv6"], "");
}

} // namespace
