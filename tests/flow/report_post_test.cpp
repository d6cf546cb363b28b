// The report through the real HTTP client to the stand-in portal on
// loopback: the stand-in reads the golden query back with its own decoder.

// GCC 12 reports a false "may be used uninitialized" inside <regex> when
// built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "measure/figure_resets.h"
#include "report_fixture.h"

#include "measure/inspect.h"
#include "rig/portal/handlers/report.h"
#include "rig/portal/standin.h"
#include "rig/portal/standin_client.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>

using namespace WEXA;
using reporttest::golden_query;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new reporttest::WxEnvironment);

// The part after the equals sign feeds the scrambling, so tests that decode a body by hand pass
// that same value to sub_code_of.
const char* const kCookie = "ASP.NET_SessionId=k3j5h7g9f2d4s6a8";

std::string utf8(const wxString& s) {
    return s.utf8_string();
}

class ReportPost : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so parallel runs do not collide; options()
        // passes the picked one on.
        port_ = server_.listen("127.0.0.1", 0);
        ASSERT_NE(port_, 0);
        server_.handle("/app/report.aspx",
                       [this](const rig::HttpRequest& r) { return endpoint_.answer(r); });
        server_.start();

        // Processor and memory facts as the finish sample and the memory
        // query will read them.
        root_ = rig::make_temp_dir("report");
        std::filesystem::create_directories(root_ + "/proc");
        rig::write_file(root_ + "/proc/stat", "cpu  400 0 200 1400 0 0 0 0 0 0\n"
                                              "cpu0 300 0 100 600 0 0 0 0 0 0\n"
                                              "cpu1 50 50 100 800 0 0 0 0 0 0\n");
        // The record holds these in units of 1024 kB: 2097152 / 1024 = 2048 free and 8388608 /
        // 1024 = 8192 in total.
        rig::write_file(root_ + "/proc/meminfo",
                        "MemTotal:        8388608 kB\nMemFree:         2097152 kB\n");
        // fact_root() is shared by the whole process. TearDown puts the former path back, or later
        // tests would read from a deleted directory.
        saved_root_ = fact_root();
        fact_root() = root_;

        reporttest::fill_record(com_);
        // Emptied so that the report has to fill in "null" and the parameter list itself; values
        // left from fill_record would hide a missing step.
        com_.User_antivir.clear();
        com_.User_net_parameter.clear();
        com_.iMemFree = 0; // reset before every pass, read again by the report
        com_.iMemTotal = 0;
        com_.ucCpuCount = 2;
        com_.SetCookie(kCookie);
        init_report_info(com_);
        // The start samples, idle time last. The total goes from 1600 to 2000 ticks with idle up
        // by 200, so the load is (400 - 200) / 400 = 50%. Core 0 makes the same step. Core 1
        // stands at 1000 both times, which must give 0.00 and not a division by zero.
        stStart_ = {150, 250, 1200};
        vecStart_ = {{50, 150, 400}, {100, 100, 800}};
        vecFinish_.assign(2, CpuLoadingInfo{});
    }

    void TearDown() override {
        // The handler reaches into endpoint_, which is declared after server_ and thus destroyed
        // first, so the server has to stop before the members go. UnreachablePortalFailsTheReport
        // stops it earlier as well, so stop() is called twice there.
        server_.stop();
        fact_root() = saved_root_;
        std::filesystem::remove_all(root_);
    }

    ReportOptions options() const {
        ReportOptions o;
        o.where.host = "127.0.0.1";
        o.where.service = std::to_string(port_);
        o.where.limits.connect = std::chrono::milliseconds(3000);
        o.where.limits.send = std::chrono::milliseconds(3000);
        o.where.limits.read = std::chrono::milliseconds(3000);
        // A fixed clock and random value make the local serial and time predictable;
        // local_serial() repeats the same numbers and must follow any change here.
        o.clock = [] { return LocalClockReading{2021, 4, 15, 9, 5, 7}; };
        o.random = [](int low, int high) {
            EXPECT_EQ(low, 0);
            EXPECT_EQ(high, 9999);
            return 1234;
        };
        return o;
    }

    void send(const std::string& family) {
        send_http_c(com_, family, stStart_, vecStart_, stFinish_, vecFinish_, options());
    }

    std::vector<rig::LoggedRequest> requests() const {
        return rig::parse_request_log(server_.log_lines());
    }

    // The test's own settings record, fresh for each test.
    gCommon com_;
    rig::PortalStandin server_{""};
    rig::report::Endpoint endpoint_;
    uint16_t port_ = 0;
    std::string root_;
    std::string saved_root_;
    CpuLoadingInfo stStart_{};
    CpuLoadingInfo stFinish_{};
    std::vector<CpuLoadingInfo> vecStart_;
    std::vector<CpuLoadingInfo> vecFinish_;
};

// The local serial of the fixed clock and random value for "192.168.1.10,2001:db8::5".
std::string local_serial() {
    return utf8(make_local_serial({2021, 4, 15, 9, 5, 7}, 1234, "192.168.1.10,2001:db8::5").serial);
}

TEST_F(ReportPost, StandInDecodesTheGoldenQueryWithAuthOk) {
    reporttest::CaptureLog log;
    send("v4");

    const auto got = endpoint_.received();
    ASSERT_EQ(got.size(), 1u);
    const rig::report::Received& r = got[0];
    EXPECT_EQ(r.auth, "auth ok") << r.why;
    EXPECT_EQ(r.query, golden_query());
    EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.cookie, kCookie);
    ASSERT_TRUE(std::regex_match(r.body, std::regex("code=([0-9a-f]{4})+")));
    // Four digits per character of the combined text (UTF-16 units).
    std::u16string combined;
    // Skips the five characters of "code="; what remains is hex digits alone, in groups of four as
    // the match above requires.
    ASSERT_TRUE(rig::report::unscramble(r.body.substr(5),
                                        rig::report::sub_code_of("k3j5h7g9f2d4s6a8"), combined));
    EXPECT_EQ(r.body.size(), 5 + 4 * combined.size());
    EXPECT_TRUE(std::regex_match(r.nonce, std::regex("[0-9]{2,8}")));

    // One POST, on the report path.
    const auto reqs = requests();

    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/app/report.aspx");

    // The default scripted reply fills the shown record and the IPv4 one.
    const ReportInfo& rep = com_.gReport;
    EXPECT_TRUE(rep.bReportOK);
    EXPECT_TRUE(rep.bReportOK_v4);
    EXPECT_FALSE(rep.bReportOK_v6);
    const ReportResult& s = rep.stResult;
    EXPECT_EQ(s.envcode, 7);
    EXPECT_EQ(s.cntenv, 12);
    EXPECT_EQ(utf8(s.Reply_Isp), "Zendro Broadband");
    EXPECT_EQ(utf8(s.ftp_isp), "Zendro IDC");
    EXPECT_EQ(s.Result_Hide, 0);
    // The reply gives this time as 下午 03:04:05, with the Chinese word for afternoon; it is stored
    // in 24-hour form, 3 + 12 = 15.
    EXPECT_EQ(utf8(s.itime), "2021/4/15 15:04:05");
    EXPECT_EQ(utf8(s.flags), "AP-0123456789A-X");
    EXPECT_EQ(utf8(s.result_url), "http://portal.velmar.example/app/result.aspx?id=42&k=v");
    EXPECT_EQ(rep.stResultV4.flags, s.flags);
    EXPECT_EQ(rep.stResultV4.result_url, s.result_url);
    EXPECT_TRUE(rep.stResultV6.flags.empty());

    // Record fields the report sets, and its trace.
    EXPECT_EQ(com_.User_antivir, "null");
    EXPECT_EQ(com_.User_net_parameter, reporttest::kNetParameter);
    EXPECT_EQ(com_.szMTU, "-1");
    EXPECT_EQ(com_.iMemFree, 2048);
    const int cpus = log.index_of("number of logical processor : 2");
    const int core0 = log.index_of("50.00");
    const int mem = log.index_of("[send_http_c]Memoryinfo:2048,8192");
    const int nic = log.index_of("[send_http_c]combine IfIndex info");
    const int mtu = log.index_of("[send_http_c]MTU_v4:0");
    const int ip = log.index_of("LocalIP:192.168.1.10,2001:db8::5");
    const int hotfix = log.index_of("Compare hotfix info.");
    const int process = log.index_of("Compare process info.");
    const int query = log.index_of(golden_query());
    // The first position is at least 0 and the later ones must rise, so a missing line, reported
    // as -1, breaks the chain. This proves presence and order together.
    EXPECT_GE(cpus, 0);
    EXPECT_LT(cpus, core0);
    EXPECT_LT(core0, mem);
    EXPECT_LT(mem, nic);
    EXPECT_LT(nic, mtu);
    EXPECT_LT(mtu, ip);
    EXPECT_LT(ip, hotfix);
    EXPECT_LT(hotfix, process);
    EXPECT_LT(process, query);
    EXPECT_GE(log.index_of("response==>envcode=7;cntenv=12;Reply_Isp=Zendro Broadband;"
                           "ftp_isp=Zendro IDC;Result_Hide=0;itime=2021/4/15 下午 03:04:05;"
                           "flags=AP-0123456789A-X;"
                           "result_url=http://portal.velmar.example/app/result.aspx?id=42&k=v"),
              0);
    // Nothing made from the cookie reaches the trace.
    EXPECT_FALSE(log.any_contains("k3j5h7g9f2d4s6a8"));
    EXPECT_FALSE(log.any_contains(r.sent_auth));
    EXPECT_FALSE(log.any_contains(r.body.substr(0, 40)));
}

TEST_F(ReportPost, TheCookieCopyGoesInTheHeaderNotTheStoredOne) {
    // http_c sends the cookie it is handed, so a change to the stored one while a report is under
    // way can't alter the header.
    com_.SetCookie("sid=stored-one-0000");
    const wxString reply = http_c("code=0000", "sid=copy-taken-1111", options().where);
    EXPECT_FALSE(reply.Contains("error_http_c"));
    const auto got = endpoint_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cookie, "sid=copy-taken-1111");
}

TEST_F(ReportPost, ReplyWithoutSerialAndTimeKeepsTheLocalOnes) {
    rig::report::Reply reply = rig::report::default_reply();
    reply.erase("flags");
    reply.erase("itime");
    // A value that is no number leaves Result_Hide at 4, while an empty cntenv ends as 0.
    reply.set("Result_Hide", "x");
    reply.set("cntenv", "");
    endpoint_.set_reply(reply);
    send("v6");
    const ReportInfo& rep = com_.gReport;
    EXPECT_TRUE(rep.bReportOK);
    EXPECT_TRUE(rep.bReportOK_v6);
    EXPECT_FALSE(rep.bReportOK_v4);
    EXPECT_EQ(utf8(rep.stResult.flags), local_serial());
    EXPECT_TRUE(std::regex_match(local_serial(), std::regex("^AP-[0-9A-F]{11}-X$")));
    EXPECT_EQ(utf8(rep.stResult.itime), "2021/04/15 09:05:07");
    EXPECT_EQ(rep.stResult.Result_Hide, 4);
    EXPECT_EQ(rep.stResult.cntenv, 0);
    // A successful report copies the completed result, local serial included, to the family's
    // record.
    EXPECT_EQ(rep.stResultV6.flags, rep.stResult.flags);
    // The IPv6 report carries the IPv6 family's figures.
    const auto got = endpoint_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].auth, "auth ok") << got[0].why;
    EXPECT_EQ(got[0].value("User_IPversion"), "6");
    EXPECT_EQ(got[0].value("RTT"), "7,9,12");
    EXPECT_EQ(got[0].value("error_code"), "7");
    EXPECT_EQ(got[0].value("User_wanip"), "2001:db8::9");
}

TEST_F(ReportPost, FailedIPv6ReportAfterAGoodIPv4ReportLeavesTheFlagsApart) {
    send("v4");
    const ReportResult v4 = com_.gReport.stResultV4;
    ASSERT_TRUE(com_.gReport.bReportOK_v4);

    // The IPv6 pass found no connection: its figures start at 0, and the
    // portal answers nothing.
    reset_report_figures(com_);
    rig::HttpReply empty;
    server_.script("/app/report.aspx", {empty});
    send("v6");

    const ReportInfo& rep = com_.gReport;
    EXPECT_FALSE(rep.bReportOK);
    EXPECT_TRUE(rep.bReportOK_v4);
    EXPECT_FALSE(rep.bReportOK_v6);
    EXPECT_EQ(rep.stResultV4.flags, v4.flags);
    EXPECT_EQ(rep.stResultV4.Reply_Isp, v4.Reply_Isp);
    // After a failure the local serial and time go into the shown record alone; the family's own
    // record keeps an empty serial.
    EXPECT_TRUE(rep.stResultV6.flags.empty());
    EXPECT_EQ(rep.stResultV6.Result_Hide, 4);
    EXPECT_EQ(utf8(rep.stResult.flags), local_serial());
    EXPECT_EQ(utf8(rep.stResult.itime), "2021/04/15 09:05:07");

    // The second POST went out and did not carry the IPv4 speeds.
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    std::u16string text;
    ASSERT_TRUE(rig::report::unscramble(reqs[1].body.substr(5),
                                        rig::report::sub_code_of("k3j5h7g9f2d4s6a8"), text));
    const std::string combined = rig::report::utf8_of(text);
    EXPECT_NE(combined.find("&DL_FTP_speed=0.00&UL_FTP_speed=0.00&"), std::string::npos);
    // A reset list keeps its key with nothing after the equals sign; the trailing & in the search
    // text proves it empty.
    EXPECT_NE(combined.find("&DL_FTP_speed_interval=&"), std::string::npos);
}

TEST_F(ReportPost, UnreachablePortalFailsTheReport) {
    server_.stop();
    send("v4");
    const ReportInfo& rep = com_.gReport;
    EXPECT_FALSE(rep.bReportOK);
    EXPECT_FALSE(rep.bReportOK_v4);
    EXPECT_EQ(utf8(rep.stResult.flags), local_serial());
    EXPECT_TRUE(rep.stResultV4.flags.empty());
}

TEST_F(ReportPost, AnErrorPageCountsAsAReply) {
    rig::HttpReply page;
    page.status = 500;
    page.body = "<html><body><h1>Server Error in '/' Application.</h1></body></html>";
    server_.script("/app/report.aspx", {page});
    send("v4");
    const ReportInfo& rep = com_.gReport;
    // The status code does not decide: a 500 with a body is a delivered report, in contrast to the
    // empty answer in the failed IPv6 test. Fields the page lacks keep their defaults, and the
    // serial stays local.
    EXPECT_TRUE(rep.bReportOK);
    EXPECT_TRUE(rep.bReportOK_v4);
    EXPECT_EQ(rep.stResult.Result_Hide, 4);
    EXPECT_EQ(rep.stResult.envcode, 0);
    EXPECT_TRUE(rep.stResult.Reply_Isp.empty());
    EXPECT_EQ(utf8(rep.stResult.flags), local_serial());
}

TEST_F(ReportPost, NoUsableCookieSendsNothing) {
    // An empty cookie, one without an equals sign, an empty value, a value of three characters,
    // and one where the text after a second equals sign does not make up for the short part before
    // it.
    for (const char* cookie : {"", "sid", "sid=", "sid=abc", "name=abc=defgh"}) {
        com_.SetCookie(cookie);
        // The previous round left a local serial and time behind, which would satisfy the checks
        // below even if this round set nothing.
        init_report_info(com_);
        reporttest::CaptureLog log;
        send("v4");
        EXPECT_GE(log.index_of("[send_http_c]no session cookie, report not sent"), 0) << cookie;
        const ReportInfo& rep = com_.gReport;
        EXPECT_FALSE(rep.bReportOK) << cookie;
        EXPECT_FALSE(rep.bReportOK_v4) << cookie;
        EXPECT_EQ(utf8(rep.stResult.flags), local_serial()) << cookie;
        EXPECT_EQ(utf8(rep.stResult.itime), "2021/04/15 09:05:07") << cookie;
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(endpoint_.received().empty());
}

TEST_F(ReportPost, RegisteredHandlerAnswersWithoutATestHandler) {
    // A stand-in without the test's handler falls back to the registered
    // endpoint, which answers the default reply.
    rig::PortalStandin plain("");
    const uint16_t port = plain.listen("127.0.0.1", 0);
    plain.start();
    ReportOptions o = options();
    o.where.service = std::to_string(port);
    send_http_c(com_, "v4", stStart_, vecStart_, stFinish_, vecFinish_, o);
    plain.stop();
    EXPECT_TRUE(com_.gReport.bReportOK);
    EXPECT_EQ(utf8(com_.gReport.stResult.ftp_isp), "Zendro IDC");
    const auto got = rig::report::registered_endpoint().received();
    // The registered endpoint is shared by the process and may hold earlier reports, so the last
    // entry is the one to check.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().auth, "auth ok") << got.back().why;
    EXPECT_EQ(got.back().query, golden_query());
}

TEST_F(ReportPost, AQueryBeyondThePortalsLimitGoesWhole) {
    wxString list;
    // 300 values of eight characters and 299 commas make 2699 characters, so this field alone
    // passes the limit of 1991.
    for (int i = 0; i < 300; ++i) {
        list += wxString::Format("%s%d.25", i ? "," : "", 95000 + i);
    }
    com_.gFtpMeasure.DL_FTP_speed_interval = list;
    reporttest::CaptureLog log;
    send("v4");
    const auto got = endpoint_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].auth, "auth ok") << got[0].why;
    EXPECT_EQ(got[0].value("DL_FTP_speed_interval"), list.ToStdString());
    EXPECT_GT(got[0].query.size(), 1991u);
    EXPECT_TRUE(log.any_contains("beyond 1991; sent whole"));
}

// The stand-in as a program, as tests in namespaces run it: its reply set
// through the environment, the decoded reports in a side log.
TEST_F(ReportPost, StandInProgramTakesItsReplyFromTheEnvironment) {
    const std::string side = root_ + "/report.jsonl";
    rig::Server standin;
    // Entries are separated by spaces: name=value sets a field, a leading minus removes it, and
    // %20 stands for a space inside a value. An empty itime works like a missing one, so the local
    // time is kept, and fields not named keep their default, as ftp_isp does.
    ASSERT_TRUE(standin.start({"env", "RIG_REPORT_LOG=" + side,
                               "RIG_REPORT_REPLY=cntenv=3 -flags Reply_Isp=A%20B itime=",
                               rig::portal_standin_path(), "--listen", "127.0.0.1:0"}));
    ASSERT_EQ(standin.ports().size(), 1u);
    ReportOptions o = options();
    o.where.service = std::to_string(standin.ports()[0]);
    send_http_c(com_, "v4", stStart_, vecStart_, stFinish_, vecFinish_, o);
    standin.stop();

    const ReportResult& s = com_.gReport.stResult;
    EXPECT_TRUE(com_.gReport.bReportOK);
    EXPECT_EQ(s.cntenv, 3);
    EXPECT_EQ(utf8(s.Reply_Isp), "A B");
    EXPECT_EQ(utf8(s.flags), local_serial());
    EXPECT_EQ(utf8(s.itime), "2021/04/15 09:05:07");
    EXPECT_EQ(utf8(s.ftp_isp), "Zendro IDC");

    std::ifstream in(side);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    rig::Json j;
    ASSERT_TRUE(rig::parse_json(line, j)) << line;
    EXPECT_EQ(j.str("auth"), "auth ok") << j.str("why");
    EXPECT_EQ(j.str("content_type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(j.str("query"), golden_query());
    // Pairs are two-element lists rather than members of an object, which keeps the order of the
    // query: App_ver first, Exe last.
    const rig::Json* pairs = j.find("pairs");
    ASSERT_NE(pairs, nullptr);
    ASSERT_FALSE(pairs->items.empty());
    ASSERT_EQ(pairs->items[0].items.size(), 2u);
    EXPECT_EQ(pairs->items[0].items[0].text, "App_ver");
    EXPECT_EQ(pairs->items[0].items[1].text, "3.0");
    EXPECT_EQ(pairs->items.back().items[0].text, "Exe");
    // No second line means that exactly one report was logged.
    EXPECT_FALSE(std::getline(in, line));
}

} // namespace
