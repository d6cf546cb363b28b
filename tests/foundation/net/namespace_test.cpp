// The program's network operations on their real ports (80, 43) between two
// test namespaces: vnet10a runs the probe client, vnet10b the stand-ins.
// Built-in host names resolve through vnet10a's hosts file.
#include "flow/portal.h"
#include "support/portal_env.h"
#include "support/process.h"
#include "support/trace_capture.h"
#include "velmar_settings.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

using rig::NetnsPair;

namespace {

// Both names go through RunName and are used from here on, in NetnsPair and in the ip and sysctl
// commands alike, so no test spells out a bare vnet10a.
const std::string kA = vtest::RunName("vnet10a");
const std::string kB = vtest::RunName("vnet10b");
constexpr int kIndex = 10;

// One run of the probe program, split into its parts. A run without a RESULT line leaves all four
// members at their defaults, so even the trace is empty then.
struct ProbeResult {
    rig::Json json;
    std::string printed; // what the operation wrote to standard output
    std::string trace;   // standard error
    // True only if the RESULT marker was found and the text after it parsed as JSON. It says
    // nothing about the network operation: a failed lookup still gives ok with empty strings in
    // the JSON.
    bool ok = false;
};

class Namespaces : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without root pair_ stays null, and SetUp skips each test before it can use the pointer.
        if (!rig::running_as_root()) {
            return;
        }
        pair_ = new NetnsPair(kA, kB, kIndex);
    }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }

    void SetUp() override {
        if (!rig::running_as_root()) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        // A fatal failure here keeps the test body from running, so the tests may use pair_
        // without checking it.
        ASSERT_TRUE(pair_ != nullptr && pair_->ok());
        dir_ = rig::make_temp_dir("net-ns");
        // Written again before each test, which undoes the shortened list that
        // WebHostWithOnlyIpv4AsksOnlyOnce leaves behind.
        ASSERT_TRUE(set_hosts(default_hosts()));
    }
    void TearDown() override {
        portal_.stop();
        whois_.stop();
        // TearDown also runs after a skipped or failed SetUp, when no directory has been made yet;
        // rm would then get an empty path.
        if (!dir_.empty()) {
            rig::run_program({"rm", "-rf", dir_});
        }
    }

    std::vector<std::string> default_hosts() const {
        const std::string b4 = pair_->b4();
        const std::string b6 = pair_->b6();
        const std::string web = WEXA::web_server_host();
        return {b4 + " " + VELMAR_PORTAL_HOST,
                b4 + " " + web,
                b6 + " " + web,
                b4 + " ftp.velmar.example",
                b6 + " ftp.velmar.example",
                b4 + " v4only.velmar.example",
                b6 + " v6only.velmar.example",
                b4 + " whois.velmar.example",
                pair_->a4() + " refused.velmar.example",
                "198.18.10.99 blackhole.velmar.example"};
    }
    bool set_hosts(const std::vector<std::string>& lines) { return pair_->hosts(kA, lines); }

    // Runs one portal in kB that listens on port 80 for both families. The script has to be on
    // disk before the start, since its path is passed on the command line. A failed ASSERT leaves
    // only this helper, not the calling test.
    void start_portal(const std::string& script) {
        ASSERT_TRUE(rig::write_file(dir_ + "/portal.script", script));
        ASSERT_TRUE(portal_.start(
            NetnsPair::in_ns(kB, {rig::portal_standin_path(), "--listen", pair_->b4() + ":80",
                                  "--listen", "[" + pair_->b6() + "]:80", "--log",
                                  dir_ + "/portal.log", "--script", dir_ + "/portal.script"})));
    }
    // Same pattern as start_portal, but with a single IPv4 listener on port 43.
    void start_whois(const std::string& script) {
        ASSERT_TRUE(rig::write_file(dir_ + "/whois.script", script));
        ASSERT_TRUE(whois_.start(NetnsPair::in_ns(
            kB, {rig::whois_standin_path(), "--listen", pair_->b4() + ":43", "--log",
                 dir_ + "/whois.log", "--script", dir_ + "/whois.script"})));
    }
    std::vector<rig::LoggedRequest> portal_log() const {
        return rig::read_request_log(dir_ + "/portal.log");
    }
    std::vector<rig::LoggedRequest> whois_log() const {
        return rig::read_request_log(dir_ + "/whois.log");
    }

    // Static, and free of shared state, so that the lambdas given to std::async can call it
    // without a fixture object and several probes can run at once. The argument list is taken by
    // value because the program path is put in front of it.
    static ProbeResult probe(std::vector<std::string> args) {
        args.insert(args.begin(), rig::net_probe_path());
        const rig::RunResult run = rig::run_program(NetnsPair::in_ns(kA, args), 90);
        ProbeResult r;
        // Searching from the end keeps earlier output that happens to contain the marker out of
        // the way. For "hello\nRESULT {}" the marker is at 6, so printed becomes "hello\n" and the
        // JSON starts at 13, seven characters further on.
        const auto at = run.out.rfind("RESULT ");
        if (at == std::string::npos) {
            return r;
        }
        r.printed = run.out.substr(0, at);
        r.trace = run.err;
        r.ok = rig::parse_json(run.out.substr(at + 7), r.json);
        return r;
    }

    // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
    // TearDownTestSuite.
    static NetnsPair* pair_;
    std::string dir_;
    rig::Server portal_;
    rig::Server whois_;
};

NetnsPair* Namespaces::pair_ = nullptr;

// Only the name=value part of the Set-Cookie header comes back as the cookie; "; path=/" is
// dropped. The second probe is a new process, so it must be handed the cookie on its command line.
TEST_F(Namespaces, GetAndPostOnPort80ByteExact) {
    start_portal("* body=hello setcookie=sid=abc123;%20path=/\n");
    const ProbeResult get = probe({"get", VELMAR_PORTAL_HOST, "/app/get_ip.aspx"});
    ASSERT_TRUE(get.ok);
    EXPECT_EQ(get.json.str("result"), "hello");
    EXPECT_EQ(get.json.str("cookie"), "sid=abc123");
    const ProbeResult post = probe(
        {"--cookie", "sid=abc123", "post", VELMAR_PORTAL_HOST, "/app/report.aspx", "code=1f"});
    ASSERT_TRUE(post.ok);
    EXPECT_EQ(post.json.str("result"), "hello");
    EXPECT_EQ(post.json.str("cookie"), "sid=abc123");
    const auto log = portal_log();
    ASSERT_EQ(log.size(), 2u);
    // Comparing the raw bytes also fixes the order of the headers and rules out additional ones.
    // In the POST below, Content-Length is 7 for the seven characters of code=1f.
    EXPECT_EQ(log[0].raw, std::string("GET /app/get_ip.aspx HTTP/1.1\r\nHost: ") +
                              VELMAR_PORTAL_HOST + "\r\nUser-Agent: Boost.Beast/300\r\n\r\n");
    EXPECT_EQ(log[1].raw, std::string("POST /app/report.aspx HTTP/1.1\r\nHost: ") +
                              VELMAR_PORTAL_HOST +
                              "\r\nUser-Agent: Boost.Beast/300\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n"
                              "Cookie: sid=abc123\r\nContent-Length: 7\r\n\r\ncode=1f");
    EXPECT_EQ(log[0].local, pair_->b4() + ":80");
}

// Three cases: GET with an IPv6 literal puts brackets around it in Host, GET with a name that
// resolves to IPv6 sends the name unchanged, and POST sends the literal without brackets.
TEST_F(Namespaces, HostBracketsOnlyForAnIpv6LiteralInGet) {
    start_portal("* body=x\n");
    ASSERT_TRUE(probe({"get", pair_->b6(), "/a"}).ok);
    ASSERT_TRUE(probe({"get", "v6only.velmar.example", "/b"}).ok);
    ASSERT_TRUE(probe({"post", pair_->b6(), "/c", "d"}).ok);
    const auto log = portal_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].header("Host"), "[" + pair_->b6() + "]");
    EXPECT_EQ(log[1].header("Host"), "v6only.velmar.example");
    EXPECT_EQ(log[2].header("Host"), pair_->b6());
    // Shows that the request really arrived over IPv6, which the Host header alone would not
    // prove.
    EXPECT_EQ(log[0].local, "[" + pair_->b6() + "]:80");
}

TEST_F(Namespaces, ResolutionPerFamilyAndUnknownNames) {
    const ProbeResult both = probe({"dns", "ftp.velmar.example", "21"});
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(both.json.str("IPv4"), pair_->b4());
    EXPECT_EQ(both.json.str("IPv6"), pair_->b6());
    const ProbeResult v4 = probe({"dns", "v4only.velmar.example", "80"});
    EXPECT_EQ(v4.json.str("IPv4"), pair_->b4());
    EXPECT_EQ(v4.json.str("IPv6"), "");
    const ProbeResult none = probe({"dns", "nowhere.velmar.example", "80"});
    ASSERT_TRUE(none.ok);
    // A failed lookup still reports both family keys, each with an empty string, so callers can
    // read them without testing for presence.
    EXPECT_EQ(none.json.str("keys"), "2");
    EXPECT_EQ(none.json.str("IPv4"), "");
    EXPECT_EQ(none.json.str("IPv6"), "");
    EXPECT_NE(none.json.str("ec"), "");
    // An unknown host for GET: empty, with the resolver's message printed.
    const ProbeResult get = probe({"get", "nowhere.velmar.example", "/"});
    EXPECT_EQ(get.json.str("result"), "");
    EXPECT_EQ(get.printed, get.json.str("ec") + "\n");
}

TEST_F(Namespaces, WanAddressesOverBothFamilies) {
    // One reply carries both keys, with %3B standing for the semicolon between them. Each request
    // then has to pick the key of its own family.
    start_portal("/app/get_ip.aspx scramble=wan_ipv4=203.0.113.9%3Bwan_ipv6=2001:db8::9\n");
    const ProbeResult r = probe({"wan"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.json.str("web_v4"), pair_->b4());
    EXPECT_EQ(r.json.str("web_v6"), pair_->b6());
    EXPECT_EQ(r.json.str("wan_v4"), "203.0.113.9");
    EXPECT_EQ(r.json.str("wan_v6"), "2001:db8::9");
    const auto log = portal_log();
    ASSERT_EQ(log.size(), 2u);
    // The web host is resolved first and then asked by address, so Host holds the literal, in
    // brackets for IPv6. IPv4 is asked before IPv6.
    EXPECT_EQ(log[0].raw, "GET /app/get_ip.aspx HTTP/1.1\r\nHost: " + pair_->b4() +
                              "\r\nUser-Agent: Boost.Beast/300\r\n\r\n");
    EXPECT_EQ(log[1].raw, "GET /app/get_ip.aspx HTTP/1.1\r\nHost: [" + pair_->b6() +
                              "]\r\nUser-Agent: Boost.Beast/300\r\n\r\n");
    EXPECT_NE(r.trace.find("vReportUserWanIP"), std::string::npos);
    EXPECT_NE(r.trace.find("WebServerIpV6:" + pair_->b6()), std::string::npos);
    EXPECT_NE(r.trace.find("WanIPv4=203.0.113.9"), std::string::npos);
    EXPECT_NE(r.trace.find("WanIPv6=2001:db8::9"), std::string::npos);
}

TEST_F(Namespaces, WanAddressesFromTheDefaultEndpoint) {
    start_portal("");
    const ProbeResult r = probe({"wan"});
    ASSERT_TRUE(r.ok);
    // The expected values are pair_->a4() and pair_->a6(), not the addresses the portal listens
    // on.
    EXPECT_EQ(r.json.str("wan_v4"), pair_->a4());
    EXPECT_EQ(r.json.str("wan_v6"), pair_->a6());
}

TEST_F(Namespaces, WanRepliesThatFailOrLackTheKey) {
    // First reply (IPv4) lacks its key, second (IPv6) is empty.
    start_portal("/app/get_ip.aspx scramble=other=1\n/app/get_ip.aspx body=\n");
    const ProbeResult r = probe({"wan"});
    ASSERT_TRUE(r.ok);
    // The two failures stay distinguishable: a reply without the key gives an empty string, while
    // an empty body gives "null" and leaves the error marker in the trace.
    EXPECT_EQ(r.json.str("wan_v4"), "");
    EXPECT_EQ(r.json.str("wan_v6"), "null");
    EXPECT_NE(r.trace.find("http_wan_ipv6:error_http_wan_ipv6"), std::string::npos);
}

TEST_F(Namespaces, WanReplyHoldingTheMarkerAnywhereCountsAsFailed) {
    // The reply does arrive, but the marker between the two junk words is enough to turn the
    // result into "null". The IPv6 request that follows is not affected.
    start_portal("/app/get_ip.aspx body=junk%20error_http_wan_ipv4%20junk\n"
                 "/app/get_ip.aspx scramble=wan_ipv6=2001:db8::9\n");
    const ProbeResult r = probe({"wan"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.json.str("wan_v4"), "null");
    EXPECT_EQ(r.json.str("wan_v6"), "2001:db8::9");
}

TEST_F(Namespaces, WebHostWithOnlyIpv4AsksOnlyOnce) {
    auto hosts = default_hosts();
    // Index 2 counts on the order in default_hosts: 0 is the portal host, 1 and 2 are the web
    // host. A line inserted ahead of them would make this erase the wrong one.
    hosts.erase(hosts.begin() + 2); // the IPv6 line of the web-server host
    ASSERT_TRUE(set_hosts(hosts));
    start_portal("/app/get_ip.aspx scramble=wan_ipv4=203.0.113.9\n");
    const ProbeResult r = probe({"wan"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.json.str("web_v6"), "");
    EXPECT_EQ(r.json.str("wan_v4"), "203.0.113.9");
    // With no IPv6 server address no second request is sent, as the single log entry shows, yet
    // the result is "null", the same as for a failed reply.
    EXPECT_EQ(r.json.str("wan_v6"), "null");
    EXPECT_EQ(portal_log().size(), 1u);
}

// No portal is started, so these addresses come from name resolution alone.
TEST_F(Namespaces, FtpServerAddresses) {
    const ProbeResult r = probe({"ftpip", "ftp.velmar.example"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.json.str("ftp_v4"), pair_->b4());
    EXPECT_EQ(r.json.str("ftp_v6"), pair_->b6());
    EXPECT_NE(r.trace.find("Ftp2ServerIPv4:" + pair_->b4()), std::string::npos);
    const ProbeResult none = probe({"ftpip", "nowhere.velmar.example"});
    EXPECT_EQ(none.json.str("ftp_v4"), "");
    EXPECT_EQ(none.json.str("ftp_v6"), "");
}

TEST_F(Namespaces, InitialisationAndTrackingRequests) {
    start_portal("/initialize.aspx body=1 setcookie=sid=one;%20path=/\n"
                 "/initialize_vspdf.aspx body=2\n"
                 "/keeptrack.aspx body=3 setcookie=sid=tracked;%20path=/\n");
    // This one probe sends two requests, and the cookie set by the first reply already goes out
    // with the second; log[1] is checked for it below.
    const ProbeResult reset = probe({"reset"});
    ASSERT_TRUE(reset.ok);
    EXPECT_EQ(reset.json.str("cookie"), "sid=one");
    const ProbeResult b3 = probe({"--cookie", "sid=one", "b3"});
    EXPECT_EQ(b3.json.str("cookie"), "sid=tracked");
    ASSERT_TRUE(probe({"b1"}).ok);
    ASSERT_TRUE(probe({"b2"}).ok);
    const auto log = portal_log();
    // Five entries from four probes: two from reset, then one each from b3, b1 and b2, in the
    // order of the targets array.
    ASSERT_EQ(log.size(), 5u);
    const char* targets[] = {"/initialize.aspx", "/initialize_vspdf.aspx", "/keeptrack.aspx",
                             "/initialize.aspx", "/initialize_vspdf.aspx"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log[i].method, "GET");
        EXPECT_EQ(log[i].target, targets[i]);
        EXPECT_EQ(log[i].header("Host"), VELMAR_PORTAL_HOST);
    }
    EXPECT_EQ(log[1].header("Cookie"), "sid=one");
    EXPECT_EQ(log[2].header("Cookie"), "sid=one");
}

TEST_F(Namespaces, RefusedUnansweredAndSilentPortals) {
    // An address that drops every packet: the connection limit of 10 s.
    ASSERT_EQ(rig::run_program({"ip", "-n", kA, "neigh", "replace", "198.18.10.99", "lladdr",
                                "02:00:00:00:10:99", "dev", "va10", "nud", "permanent"})
                  .exit_code,
              0);
    start_portal("/silent silent=1\n");
    // The four slow probes overlap on purpose. One after the other they would take about 10 + 10 +
    // 30 + 30 = 80 seconds; together they take little more than the longest. The quick refused
    // cases run in the meantime.
    auto get_black = std::async(std::launch::async, [] {
        return probe({"get", "blackhole.velmar.example", "/"});
    });
    auto post_black = std::async(std::launch::async, [] {
        return probe({"post", "blackhole.velmar.example", "/", "x"});
    });
    auto get_silent = std::async(std::launch::async, [] {
        return probe({"get", VELMAR_PORTAL_HOST, "/silent"});
    });
    auto post_silent = std::async(std::launch::async, [] {
        return probe({"post", VELMAR_PORTAL_HOST, "/silent", "x"});
    });
    const ProbeResult refused = probe({"get", "refused.velmar.example", "/"});
    const ProbeResult refused_post = probe({"post", "refused.velmar.example", "/", "x"});
    EXPECT_EQ(refused.json.str("result"), "");
    EXPECT_EQ(refused.printed, refused.json.str("ec") + "\n");
    // A refusal is answered at once, so anything near the 10 s limit would mean that the error was
    // not noticed.
    EXPECT_LT(refused.json.num("elapsed_ms"), 2000);
    // GET prints the error message, POST stays quiet; the unanswered connections below show the
    // same difference.
    EXPECT_EQ(refused_post.printed, "");

    const ProbeResult gb = get_black.get();
    const ProbeResult pb = post_black.get();
    for (const ProbeResult* r : {&gb, &pb}) {
        EXPECT_EQ(r->json.str("result"), "");
        // The lower bound proves that the probe waited for the limit instead of failing early; the
        // upper one leaves room for a busy machine.
        EXPECT_GE(r->json.num("elapsed_ms"), 9500);
        EXPECT_LE(r->json.num("elapsed_ms"), 12000);
    }
    EXPECT_EQ(gb.printed, gb.json.str("ec") + "\n");
    // Guards the comparison above, which would also hold if the message were empty on both sides.
    EXPECT_NE(gb.printed, "\n");
    EXPECT_EQ(pb.printed, "");

    const ProbeResult gs = get_silent.get();
    const ProbeResult ps = post_silent.get();
    for (const ProbeResult* r : {&gs, &ps}) {
        EXPECT_EQ(r->json.str("result"), "");
        // Here the connection succeeds and only the reply is missing, so a longer limit of about
        // 30 s applies, and neither GET nor POST prints anything.
        EXPECT_GE(r->json.num("elapsed_ms"), 29500);
        EXPECT_LE(r->json.num("elapsed_ms"), 33000);
        EXPECT_EQ(r->printed, "");
    }
}

TEST_F(Namespaces, WhoisOnPort43) {
    // Spaces and line ends are percent-encoded in the script: %20 for a space, %0D%0A for CRLF.
    // The one answer serves both queries.
    start_whois("answer=inetnum:%20203.0.113.0%0D%0Anetname:%20VELMAR-TEST%0D%0A\n");
    const ProbeResult byname = probe({"whois", "whois.velmar.example", "203.0.113.9"});
    ASSERT_TRUE(byname.ok);
    EXPECT_EQ(byname.json.str("result"), "inetnum: 203.0.113.0\r\nnetname: VELMAR-TEST\r\n");
    const ProbeResult byaddr = probe({"whois", pair_->b4(), "2001:db8::9"});
    EXPECT_EQ(byaddr.json.str("result"), "inetnum: 203.0.113.0\r\nnetname: VELMAR-TEST\r\n");
    const auto log = whois_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].query, "203.0.113.9\r\n");
    EXPECT_EQ(log[1].query, "2001:db8::9\r\n");
}

// Last: takes IPv6 away from the client's side.
TEST_F(Namespaces, ZMachineWithoutIpv6GetsNoIpv6Addresses) {
    // Link-local addresses count as configured too: switch IPv6 off.
    ASSERT_EQ(rig::run_program(
                  NetnsPair::in_ns(kA, {"sysctl", "-qw", "net.ipv6.conf.va10.disable_ipv6=1"}))
                  .exit_code,
              0);
    start_portal("/app/get_ip.aspx scramble=wan_ipv4=203.0.113.9\n");
    const ProbeResult r = probe({"wan"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.json.str("web_v4"), pair_->b4());
    // The hosts file still lists an IPv6 address for the web host; it is left out because the
    // client has no IPv6 address of its own.
    EXPECT_EQ(r.json.str("web_v6"), "");
    EXPECT_EQ(r.json.str("wan_v6"), "null");
    EXPECT_EQ(portal_log().size(), 1u);
    const ProbeResult ftp = probe({"ftpip", "ftp.velmar.example"});
    EXPECT_EQ(ftp.json.str("ftp_v6"), "");
    // Put it back for any later test of this process.
    rig::run_program(NetnsPair::in_ns(kA, {"sysctl", "-qw", "net.ipv6.conf.va10.disable_ipv6=0"}));
    // Switching IPv6 off removes the addresses of the interface, and switching it on again does
    // not bring back one that was added by hand. The nodad option makes it usable at once, without
    // the wait for duplicate address detection.
    rig::run_program(
        {"ip", "-n", kA, "-6", "addr", "add", pair_->a6() + "/64", "dev", "va10", "nodad"});
}

} // namespace
