// The pre-test exchanges through the real HTTP and WHOIS clients against the
// loopback stand-ins: exact targets, the cookie of the version reply carried
// by the next request, fall-backs and the refused permission.
#include "flow/portal_pretest.h"
#include "flow/run_adapter.h"
#include "flow/run_rig.h"
#include "support/portal_env.h"
#include "support/trace_capture.h"
#include "rig/portal/pretest_values.h"
#include "rig/portal/scramble.h"
#include "velmar_settings.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace WEXA;
using nettest::LoopbackPortal;
using rig::HttpReply;
using rig::WhoisReply;

namespace {

class Pretest : public ::testing::Test {
protected:
    void SetUp() override {
        rig::set_pretest_values(rig::PretestValues{});
        com = std::make_unique<gCommon>();
        com->App_ver = "3.0";
        com->bFirstRun = true;
        com->wan_ipv4 = "198.51.100.7";
        com->wan_ipv6 = "null";
        com->gICMPinfo.lICMP4MinRTT = 1000000;
        com->gICMPinfo.fICMP4AvgRTT = -1.0f;
        com->gICMPinfo.fICMP6AvgRTT = -1.0f;
        at.host = "127.0.0.1";
        at.service = portal.port4();
    }
    void TearDown() override { rig::set_pretest_values(rig::PretestValues{}); }

    std::vector<rig::LoggedRequest> requests() const { return portal.requests(); }

    LoopbackPortal portal;
    std::unique_ptr<gCommon> com;
    PortalAddress at;
};

// The version check as the program makes it: the run's step on its thread,
// the adapter's exchange and lookup; the screen posters it called, in order.
std::vector<std::string> RunVersionCheck(gCommon& rec, const PortalAddress& where,
                                         const std::string& whois_service) {
    // The host writes what is called on it into this log, so the log has to be declared before the
    // host and outlive it.
    velmar_test::RunLog log;
    velmar_test::RecordingHost host(log);
    RunAdapterOptions options;
    options.portal = where;
    options.whois_service = whois_service;
    CpuSamples samples;
    RunAdapter work(host, rec, samples, options);
    TestRun run(host, work, rec);
    run.step_a1();
    // The step runs on its own thread. Without this wait the log and the record would be read
    // while that thread may still be writing them.
    host.JoinAll();
    // The step thread's trace lines wait for the main thread.
    wxLog::FlushActive();
    std::vector<std::string> posters;
    for (const std::string& line : log.all()) {
        // A search limited to position 0 is a starts-with test; other logged calls are left out of
        // the result.
        if (line.rfind("vState", 0) == 0) {
            posters.push_back(line);
        }
    }
    return posters;
}

// Three WHOIS stand-ins on 127.0.0.1, .2 and .3, all on one port, as the
// client asks the three servers on the one WHOIS port.
class ThreeWhois {
public:
    ThreeWhois() {
        for (int i = 0; i < 3; ++i) {
            servers_.push_back(std::make_unique<rig::WhoisStandin>(""));
        }
        // Port 0 lets the system choose a free port, and the other two servers then take the same
        // number on their own addresses. The first one must therefore listen before the others.
        port_ = servers_[0]->listen("127.0.0.1", 0);
        servers_[1]->listen("127.0.0.2", port_);
        servers_[2]->listen("127.0.0.3", port_);
    }
    void script(int i, std::vector<WhoisReply> replies) {
        servers_[static_cast<std::size_t>(i)]->script(std::move(replies));
    }
    // Call this after the scripts are set, so that no query can arrive at a server that has no
    // answer ready.
    void start() {
        for (auto& s : servers_) {
            s->start();
        }
    }
    // Counts one log line per query, so 0 means the lookup never got as far as this server.
    std::size_t asked(int i) const {
        return servers_[static_cast<std::size_t>(i)]->log_lines().size();
    }
    std::string port() const { return std::to_string(port_); }

private:
    std::vector<std::unique_ptr<rig::WhoisStandin>> servers_;
    uint16_t port_ = 0;
};

TEST_F(Pretest, A1TargetCookieAndIspThenA2CarriesTheCookie) {
    ThreeWhois whois;
    // The empty reply sends the lookup on to the second server. That one gives a name, so the
    // third is not asked.
    whois.script(0, {WhoisReply{""}});
    whois.script(1, {WhoisReply{"inetnum: x\r\nnetname:   SECOND-NET\r\n"}});
    whois.script(2, {WhoisReply{"netname: THIRD-NET\n"}});
    whois.start();
    rig::PretestValues v;
    // These pairs also supply the WHOIS server addresses and the address to look up, so the ISP
    // lookup can run only after this reply has been decoded.
    v.a1_inner = "ver_server=3.0;ver_min=2.0;Ipv6_Enable=B;announcement=News;"
                 "Whois_Server1=127.0.0.1;Whois_Server2=127.0.0.2;Whois_Server3=127.0.0.3;"
                 "wan_ip=203.0.113.9";
    rig::set_pretest_values(v);

    vtest::TraceCapture log;
    ASSERT_EQ(RunVersionCheck(*com, at, whois.port()), std::vector<std::string>{"vStateAnnounce"});
    EXPECT_EQ(com->Ipv6_Enable, "B");
    EXPECT_EQ(com->announcement, "News");
    EXPECT_EQ(com->agreement, "Velmar test service agreement. Second line, with = sign.");
    EXPECT_EQ(com->GetUserIsp(), "SECOND-NET");
    EXPECT_EQ(whois.asked(2), 0u);
    EXPECT_EQ(com->GetCookie(), "sid=a1cookie");
    EXPECT_TRUE(log.contains("[send_http_a1]"));
    EXPECT_TRUE(log.contains("[send_http_a1]end"));

    // The ISP found goes into the next request, with the cookie a1 set.
    EXPECT_EQ(send_http_a2(*com, at), ParaOutcome::Parameters);
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/app/get_testid2.aspx?APP_Platform=mac&App_ver=3.0");
    // The record holds no cookie until the first reply sets one.
    EXPECT_FALSE(reqs[0].has_header("Cookie"));
    // Isp holds the name found by WHOIS, which proves that the lookup finished and was stored
    // before this target was built.
    EXPECT_EQ(reqs[1].target,
              "/app/get_content2.aspx?App_ver=3.0&Isp=SECOND-NET&wan_ipv4=198.51.100.7"
              "&wan_ipv6=null");
    EXPECT_EQ(reqs[1].header("Cookie"), "sid=a1cookie");
    EXPECT_EQ(com->gFtpPara.url, "ftp.velmar.example");
    EXPECT_EQ(com->gFtpPara.ul_session, 2);
    EXPECT_EQ(com->gFtpPara.dl_session, 4);
    EXPECT_EQ(com->gFtpPara.lDLBufferSize, 131072);
    EXPECT_EQ(com->iAppErrCode, 0);
    EXPECT_FALSE(log.contains("s3cret"));
}

TEST_F(Pretest, WhoisThreeServerCases) {
    // Only an empty reply moves the lookup to the next server. Any other reply ends it, even when
    // no name can be taken from it: "no name here" leaves the second server unasked and User_isp
    // as it was. A name with "&" and a name without a line end are not taken either. With two
    // empty replies, as in the third row, all three servers are asked and C-NET is stored.
    const struct {
        const char* first;
        const char* second;
        const char* third;
        const char* isp; // what User_isp holds after
        std::size_t second_asked, third_asked;
    } cases[] = {
        {"", "netname: B-NET\n", "netname: C-NET\n", "B-NET", 1, 0},
        {"no name here\n", "netname: B-NET\n", "netname: C-NET\n", "before", 0, 0},
        {"", "", "netname: C-NET\n", "C-NET", 1, 1},
        {"", "", "", "before", 1, 1},
        {"netname: A&B\n", "netname: B-NET\n", "", "before", 0, 0},
        {"netname: LAST", "netname: B-NET\n", "", "before", 0, 0},
    };
    for (const auto& c : cases) {
        // New servers for each row start the query counts at zero and leave no unused replies
        // behind.
        ThreeWhois whois;
        whois.script(0, {WhoisReply{c.first}});
        whois.script(1, {WhoisReply{c.second}});
        whois.script(2, {WhoisReply{c.third}});
        whois.start();
        gCommon rec;
        rec.Whois_Server1 = "127.0.0.1";
        rec.Whois_Server2 = "127.0.0.2";
        rec.Whois_Server3 = "127.0.0.3";
        rec.wan_ip = "203.0.113.9";
        // A known earlier value tells a lookup that stored nothing apart from one that stored an
        // empty name.
        rec.SetUserIsp("before");
        get_isp(rec, whois.port());
        EXPECT_EQ(rec.GetUserIsp(), c.isp) << c.first << "|" << c.second;
        EXPECT_EQ(whois.asked(1), c.second_asked) << c.first << "|" << c.second;
        EXPECT_EQ(whois.asked(2), c.third_asked) << c.first << "|" << c.second;
    }
}

TEST_F(Pretest, A1FallBackOnEmptyBodyAndRefusedConnection) {
    // Empty twice, then a usable reply.
    HttpReply usable;
    // Spells out code=<scrambled pairs>;agreement=A with the portal's separator bytes. The
    // literals are split after the escapes because the following "a" and "A" are hex digits and
    // would be read as part of them.
    usable.body = "code\x1f" + rig::scramble_keyvals("ver_min=1") +
                  "\x1e"
                  "agreement\x1f"
                  "A";
    // The replies are used up in order: the two requests of the first loop pass get the empty
    // ones, the refused pass goes to a closed port and takes none, and the call after the loop
    // gets the usable one. Another portal request inside the loop would shift this.
    portal.server().script("/app/get_testid2.aspx", {HttpReply{}, HttpReply{}, usable});
    for (const bool refused : {false, true}) {
        gCommon rec;
        rec.App_ver = "3.0";
        rec.bFirstRun = true;
        // Starts at "B" so that the "D" expected below can only come from the fall-back.
        rec.Ipv6_Enable = "B";
        rec.Whois_Server1 = "127.0.0.1";
        PortalAddress where = at;
        if (refused) {
            where.service = nettest::closed_port();
        }
        testing::internal::CaptureStdout();
        const std::vector<std::string> posters = RunVersionCheck(rec, where, "1");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(posters, std::vector<std::string>{"vStateAnnounce"}) << refused;
        EXPECT_EQ(rec.Ipv6_Enable, "D");
        EXPECT_EQ(rec.agreement, built_in_agreement());

        gCommon again;
        again.App_ver = "3.0";
        // With the agreement already accepted, the same failed exchange leads to the Test screen
        // instead of Announce.
        again.bAgreed = true;
        testing::internal::CaptureStdout();
        velmar_test::RunLog runLog;
        velmar_test::RecordingHost host(runLog);
        RunAdapterOptions options;
        options.portal = where;
        CpuSamples samples;
        // Calls the exchange directly on this thread, which gives access to the outcome that
        // RunVersionCheck does not return.
        const VersionOutcome r = RunAdapter(host, again, samples, options).send_http_a1();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.screen, VersionScreen::Test) << refused;
        EXPECT_FALSE(r.bPortalReplied) << refused;
    }
    velmar_test::RunLog runLog;
    velmar_test::RecordingHost host(runLog);
    RunAdapterOptions options;
    options.portal = PortalAddress{"127.0.0.1", portal.port4()};
    CpuSamples samples;
    // Uses the fixture's record with bFirstRun set, so a real reply also ends in Announce;
    // bPortalReplied is what separates it from the fall-back.
    const VersionOutcome ok = RunAdapter(host, *com, samples, options).send_http_a1();
    EXPECT_EQ(ok.screen, VersionScreen::Announce);
    EXPECT_TRUE(ok.bPortalReplied);
    EXPECT_EQ(com->agreement, "A");
}

TEST_F(Pretest, A2FallBackOnEmptyBodyAndRefusedConnection) {
    rig::PretestValues v;
    v.a2_mode = "empty";
    rig::set_pretest_values(v);
    // The fall-back rates differ with the record: "1024,64" with this average of 80, and
    // "12288,4096" for the untouched record further down.
    com->gICMPinfo.fICMP4AvgRTT = 80.0f;
    vtest::TraceCapture log;
    EXPECT_EQ(send_http_a2(*com, at), ParaOutcome::Fallback);
    EXPECT_EQ(com->iAppErrCode, 16);
    EXPECT_EQ(com->gFtpPara.user_rate, "1024,64");
    EXPECT_EQ(com->gFtpPara.dl_session, 1);
    EXPECT_EQ(com->gFtpPara.url, VELMAR_FALLBACK_FTP_HOST);
    EXPECT_TRUE(log.contains("Default Test"));
    EXPECT_TRUE(log.contains("end send_http_a2"));

    // A new record, so that the values stored by the first fall-back cannot satisfy the checks on
    // the second.
    auto rec = std::make_unique<gCommon>();
    PortalAddress closed = at;
    closed.service = nettest::closed_port();
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_ftp_para(*rec, closed), ParaOutcome::Fallback);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rec->iAppErrCode, 16);
    EXPECT_EQ(rec->gFtpPara.user_rate, "12288,4096");
}

TEST_F(Pretest, A2RefusalAndErrorPageEndInExitTen) {
    // An HTML error page counts as a refusal and not as a failed connection, so there is no
    // fall-back: the error code is 10 here, against 16 there.
    for (const char* mode : {"refuse", "html"}) {
        rig::PretestValues v;
        v.a2_mode = mode;
        rig::set_pretest_values(v);
        gCommon rec;
        rec.App_ver = "3.0";
        // Values set beforehand show that a refusal leaves the test parameters alone instead of
        // clearing or partly filling them.
        rec.gFtpPara.url = "kept";
        rec.gFtpPara.ul_session = 5;
        EXPECT_EQ(send_http_a2(rec, at), ParaOutcome::PermissionRefused) << mode;
        EXPECT_EQ(rec.iAppErrCode, 10) << mode;
        EXPECT_EQ(rec.gFtpPara.url, "kept") << mode;
        EXPECT_EQ(rec.gFtpPara.ul_session, 5) << mode;
        EXPECT_TRUE(rec.HotFix.empty()) << mode;
    }
}

TEST_F(Pretest, A2SlowReplyIsWaitedFor) {
    rig::PretestValues v;
    v.a2_mode = "slow";
    // The reply is held back for 1.5 seconds. A client that gave up earlier would end in Fallback
    // instead of Parameters.
    v.a2_delay_ms = 1500;
    rig::set_pretest_values(v);
    EXPECT_EQ(get_ftp_para(*com, at), ParaOutcome::Parameters);
    EXPECT_EQ(com->gFtpPara.uid, "tester");
}

TEST_F(Pretest, TraceConfigurationExchange) {
    com->SetUserIsp("NET");
    vtest::TraceCapture log;
    send_http_GetTraceConfig(*com, at);
    EXPECT_TRUE(com->Test_Allow);
    EXPECT_EQ(com->gTraceCfg.Tracetcp_port, 8443);
    EXPECT_EQ(com->gTraceCfg.Default_URL, (TextList{"v1.velmar.example", "v2.velmar.example"}));
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/app/get_trace_cfg.aspx?App_ver=3.0&Isp=NET"
                              "&wan_ipv4=198.51.100.7&wan_ipv6=null");
    EXPECT_TRUE(log.contains("end send_http_GetTraceConfig"));

    // Uses the same record again, so Test_Allow has to go from true back to false when the portal
    // cannot be reached.
    PortalAddress closed = at;
    closed.service = nettest::closed_port();
    testing::internal::CaptureStdout();
    send_http_GetTraceConfig(*com, closed);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(com->Test_Allow);
    EXPECT_TRUE(log.contains("get trace cfg失敗:Webservice連接失敗"));
}

TEST_F(Pretest, CookieTheRequestRuleRefusesIsIgnored) {
    HttpReply good;
    good.body = "1";
    good.headers = {{"Set-Cookie", "sid=good; path=/"}};
    HttpReply bad = good;
    // A tab inside the value is the only difference from the good reply, so the cookie alone is
    // refused.
    bad.headers = {{"Set-Cookie", "sid=ba\td; path=/"}};
    portal.server().script("/first", {good});
    portal.server().script("/bad", {bad});
    vtest::TraceCapture log;
    (void)portal_get(*com, "x", "127.0.0.1", "/first", false, at.service);
    (void)portal_get(*com, "x", "127.0.0.1", "/bad", false, at.service);
    // The refused cookie neither replaces nor clears the one stored before it.
    EXPECT_EQ(com->GetCookie(), "sid=good");
    EXPECT_TRUE(log.contains("[http_get]Set-Cookie ignored"));
    // Later requests still go out, with the cookie kept.
    EXPECT_EQ(send_http_a2(*com, at), ParaOutcome::Parameters);
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].header("Cookie"), "sid=good");
}

TEST_F(Pretest, FailureLinesOnStandardOutputAreWholeLines) {
    const std::string port = nettest::closed_port();
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&port] {
            // Each thread has its own record, which leaves standard output as the thing they
            // share.
            gCommon rec;
            for (int k = 0; k < 20; ++k) {
                (void)portal_get(rec, "x", "127.0.0.1", "/x", false, port);
            }
        });
    }
    for (auto& t : threads) {
        // Every thread must finish before the capture ends and before port, which they hold by
        // reference, goes out of scope.
        t.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::set<std::string> distinct;
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        distinct.insert(line);
        ++count;
    }
    // 8 threads times 20 requests give 160 lines. Text mixed from two threads would add a second
    // entry to the set, and a lost or doubled line end would change the count.
    EXPECT_EQ(count, 160u);
    EXPECT_EQ(distinct, std::set<std::string>{"Connection refused"}) << out.substr(0, 400);
}

} // namespace
