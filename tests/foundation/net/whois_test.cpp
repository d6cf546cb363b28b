// The WHOIS client against the loopback stand-in: whole answers, the
// checks on server and query, and the failing ends of an answer.
#include "net/isp.h"
#include "support/portal_env.h"
#include "support/trace_capture.h"

#include <boost/system/system_error.hpp>

#include <chrono>
#include <string>

using rig::WhoisReply;
using WEXA::NET::isp;
using WEXA::NET::WhoisLimits;

namespace {

class Whois : public ::testing::Test {
protected:
    Whois() : server("") {
        // Port 0 lets the system choose a free port; the number is kept as text because query_via
        // takes the port as a string.
        port = std::to_string(server.listen("127.0.0.1", 0));
        port6 = std::to_string(server.listen("::1", 0));
        server.start();
    }
    // An empty p selects the IPv4 port, so a query to ::1 has to pass port6. The error code is
    // dropped: tests using this helper see either the returned text or an exception.
    std::string ask(const std::string& host, const std::string& query,
                    const WhoisLimits& limits = WhoisLimits{}, const std::string& p = "") {
        boost::system::error_code ec;
        return isp::query_via(host, p.empty() ? port : p, query, limits, ec);
    }
    std::vector<rig::LoggedRequest> queries() const {
        return rig::parse_request_log(server.log_lines());
    }

    rig::WhoisStandin server;
    std::string port;
    std::string port6;
};

TEST_F(Whois, WholeAnswerWithLineEndsAndTheQueryOnTheWire) {
    const std::string answer = "% comment\r\n\r\ninetnum: 198.51.100.0 - 198.51.100.255\r\n"
                               "netname:        EXAMPLE-NET\r\n  \r\n";
    server.script({WhoisReply{answer}});
    EXPECT_EQ(ask("127.0.0.1", "198.51.100.7"), answer);
    EXPECT_EQ(ask("::1", "2001:db8::1", WhoisLimits{}, port6), answer);
    // A valid form that is not the canonical one is asked as given.
    EXPECT_EQ(ask("127.0.0.1", "2001:DB8:0:0::1"), answer);
    const auto q = queries();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].query, "198.51.100.7\r\n");
    EXPECT_EQ(q[1].query, "2001:db8::1\r\n");
    EXPECT_EQ(q[2].query, "2001:DB8:0:0::1\r\n");
}

TEST_F(Whois, OnlyAnAddressIsAskedOfAPlausibleServer) {
    server.script({WhoisReply{"netname: X\n"}});
    vtest::TraceCapture log;
    // The two entries with a zero byte need an explicit length, here 12 + 1 + 2 + 4 = 19 and 3 + 1
    // = 4. Built from the plain literal they would end at the zero and become valid addresses.
    const std::string bad_queries[] = {"",
                                       "example.com",
                                       "198.51.100.7\r\nsecond",
                                       "1.2.3.4 -B",
                                       "-T inetnum 1.2.3.4",
                                       "::1%",
                                       "::1%\r\nHELP me\x1b",
                                       "fe80::1%lo",
                                       std::string("198.51.100.7\0\r\nHELP", 19),
                                       std::string("::1\0", 4),
                                       "198.51.100.7\t",
                                       "[2001:db8::1]"};
    for (const std::string& q : bad_queries) {
        EXPECT_EQ(ask("127.0.0.1", q), "") << q;
        EXPECT_FALSE(WEXA::NET::whois_request(q).has_value()) << q;
    }
    const char* bad_servers[] = {"",     "-whois.example",   "who is.example", "whois.example;rm",
                                 "a..b", "whois\r\n.example"};
    for (const char* s : bad_servers) {
        EXPECT_EQ(ask(s, "198.51.100.7"), "") << s;
    }
    EXPECT_TRUE(queries().empty());
    EXPECT_TRUE(log.contains("[get_isp]query refused"));
    EXPECT_TRUE(WEXA::NET::is_whois_server_name("whois.apnic.example"));
    // A trailing dot is accepted, although the empty label in "a..b" is not.
    EXPECT_TRUE(WEXA::NET::is_whois_server_name("whois.example."));
    EXPECT_TRUE(WEXA::NET::is_whois_server_name("::1"));
}

TEST_F(Whois, NormalCloseMidwayReturnsWhatCame) {
    WhoisReply r{"0123456789"};
    r.close_midway = true;
    server.script({r});
    // Half of the ten characters arrive before the close. An orderly close counts as the end of
    // the answer, so the part is returned without an error.
    EXPECT_EQ(ask("127.0.0.1", "198.51.100.7"), "01234");
}

TEST_F(Whois, ResetTimeLimitAndSizeBoundRaise) {
    WhoisReply reset{std::string(2000, 'r')};
    reset.reset = true;
    WhoisReply silent;
    silent.silent = true;
    WhoisReply big{std::string(300000, 'b')};
    WhoisReply drip{std::string(100, 'd')};
    drip.drip_ms = 50;
    // Replies are used up in this order, one for each ask() below, so the calls and this list must
    // be changed together.
    server.script({reset, silent, drip, big, big});

    EXPECT_THROW(ask("127.0.0.1", "198.51.100.7"), boost::system::system_error);

    WhoisLimits quick;
    quick.read = std::chrono::milliseconds(800);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(ask("127.0.0.1", "198.51.100.7", quick), boost::system::system_error);
    // Leaves slack above the 800 ms limit while still showing that this limit, and not a longer
    // default, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    // The limit covers the whole answer, not each read.
    const auto t1 = std::chrono::steady_clock::now();
    // The 50 ms gaps of the drip reply stay far below 800 ms, so a limit restarted with each read
    // would not fire.
    EXPECT_THROW(ask("127.0.0.1", "198.51.100.7", quick), boost::system::system_error);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(2500));

    WhoisLimits bounded;
    bounded.max_answer = 100000;
    EXPECT_THROW(ask("127.0.0.1", "198.51.100.7", bounded), boost::system::system_error);
    // The same 300000 bytes that broke the bound of 100000 pass under the default limits, so the
    // bound caused the exception, not the size as such.
    EXPECT_EQ(ask("127.0.0.1", "198.51.100.7").size(), 300000u);
}

// A connection that never came about is reported through ec with an empty result, unlike the reset
// above, which raises.
TEST_F(Whois, RefusedConnectionIsEmptyWithoutRaising) {
    boost::system::error_code ec;
    EXPECT_EQ(
        isp::query_via("127.0.0.1", nettest::closed_port(), "198.51.100.7", WhoisLimits{}, ec), "");
    EXPECT_TRUE(ec);
}

} // namespace
