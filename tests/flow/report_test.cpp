// The report query, processor loads, local serial and reply parsing, and the
// stand-in portal's own reading of the return code.

// GCC 12 reports a false "may be used uninitialized" inside <regex> when
// built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "measure/figure_resets.h"
#include "report_fixture.h"

#include "rig/portal/handlers/report.h"
#include "velmar_settings.h"
#include "wexa_codec.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>

#include <stdlib.h>

using namespace WEXA;
using reporttest::golden_facts;
using reporttest::golden_query;

namespace {

// The initializer runs before main, so the environment is registered before gtest starts its
// tests. gtest takes ownership of the object and deletes it, so nothing here may free it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new reporttest::WxEnvironment);

// Converts to UTF-8 whatever the current locale is, so the results can be compared byte for byte
// with the Chinese literals in these tests.
std::string utf8(const wxString& s) {
    return s.utf8_string();
}

// ---- The query ----

TEST(ReportQuery, GoldenQueryByteForByte) {
    // Receives the names of facts whose values had to be altered to fit in the query. The golden
    // facts hold no ampersand, so it must stay empty.
    std::vector<wxString> cleaned;
    EXPECT_EQ(utf8(build_report_query(golden_facts(), &cleaned)), golden_query());
    EXPECT_TRUE(cleaned.empty());
}

// The whole text of Ipv6_Enable must be exactly "B" or "D". A longer text, a lower-case letter or
// a leading space leaves the pair out.
TEST(ReportQuery, TestSeqOnlyForBOrD) {
    struct Case {
        const char* letters;
        bool carries;
    };
    const Case cases[] = {{"B", true},   {"D", true}, {"T", false}, {"F", false},
                          {"BD", false}, {"", false}, {"b", false}, {" B", false}};
    for (const Case& c : cases) {
        ReportFacts f = golden_facts();
        f.Ipv6_Enable = c.letters;
        f.Test_Seq = 2;
        const std::string q = utf8(build_report_query(f));
        // The first check fixes the value and its place just before User_isp. The second looks for
        // the bare name, so a refused case cannot pass by sending the pair elsewhere or with
        // another value.
        EXPECT_EQ(q.find("&Test_Seq=2&User_isp=") != std::string::npos, c.carries) << c.letters;
        EXPECT_EQ(q.find("Test_Seq") != std::string::npos, c.carries) << c.letters;
    }
}

// An empty szReportCode drops the TOVRA key altogether, whereas HotFix and Exe are still sent with
// empty values at the end.
TEST(ReportQuery, TovraOnlyWithATicketCodeAndTheEndAlwaysTheSame) {
    ReportFacts f = golden_facts();
    f.szReportCode.clear();
    const std::string q = utf8(build_report_query(f));
    EXPECT_EQ(q.find("TOVRA"), std::string::npos);
    const std::string tail = "&UL_Test_Time=10.00&Pc_Model=MacBookPro15,1&HotFix=&Exe=";
    // Without this guard a query shorter than the tail would make the unsigned subtraction below
    // wrap, and substr would throw instead of reporting a failed check.
    ASSERT_GE(q.size(), tail.size());
    EXPECT_EQ(q.substr(q.size() - tail.size()), tail);
}

TEST(ReportQuery, InterfaceKindTexts) {
    struct Case {
        const char* name;
        const char* kind;
    };
    // The kind depends on a case-sensitive prefix: "en" alone is enough, while "e" and "EN0" fall
    // through to the text for other interfaces. An empty name gives an empty kind, not the
    // fallback.
    const Case cases[] = {
        {"ppp0", "PPPoE"},
        {"en0", "乙太或無線網路介面"},
        {"en", "乙太或無線網路介面"},
        {"utun3", "其他網路介面"},
        {"e", "其他網路介面"},
        {"EN0", "其他網路介面"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ReportFacts f = golden_facts();
        f.nic_name = wxString::FromUTF8(c.name);
        const std::string q = utf8(build_report_query(f));
        // The neighbouring keys are part of the expected text, so the order is checked too. The
        // rate comes from the golden facts and does not change with the name.
        const std::string want = std::string("&User_nic=") + c.name + "&user_nic_rate=1000000" +
                                 "&User_pppoe=" + c.kind + "&User_localip=";
        EXPECT_NE(q.find(want), std::string::npos) << c.name << "\n" << q;
        EXPECT_EQ(utf8(nic_kind_text(wxString::FromUTF8(c.name))), c.kind);
    }
}

// Zero is replaced by "-1". The largest 32-bit value must still print as unsigned, because a
// signed conversion would also give "-1" and the two cases could not be told apart.
TEST(ReportQuery, MtuZeroIsMinusOne) {
    EXPECT_EQ(mtu_text(0), "-1");
    EXPECT_EQ(mtu_text(1500), "1500");
    EXPECT_EQ(mtu_text(4294967295u), "4294967295");
}

// "%.2f" of the C library, the format the numbers must read as.
std::string printf2(double v) {
    // 1e300 is the longest value used: 301 digits, the point, two decimals and the terminator take
    // 305 bytes, which fits.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

TEST(ReportQuery, NumbersReadAsPrintfTwoDecimals) {
    // The values probe rounding and sign. 0.125 is an exact tie and reads "0.12", 2.675 is stored
    // slightly below its written value and reads "2.67", and -0.004 keeps its sign as "-0.00".
    // Code that scales by 100 and rounds would differ on some of these.
    const double values[] = {0,     0.005,   0.015,   0.125,     0.375,   2.5,
                             1.005, -0.004,  -12.345, 99999.995, 1e15,    123456789.125,
                             1e300, 40000.4, 812.5,   95123.456, 1.0 / 3, 2.675};
    for (const double v : values) {
        ReportFacts f = golden_facts();
        f.DL_FTP_speed = v;
        const std::string q = utf8(build_report_query(f));
        EXPECT_NE(q.find("&DL_FTP_speed=" + printf2(v) + "&UL_FTP_speed="), std::string::npos) << v;
    }
    // Success times are sent in seconds; the free space is a float.
    ReportFacts f = golden_facts();
    // The record holds milliseconds: 1234 becomes 1.234 and is sent as "1.23". 0.5f is exact in a
    // float, so widening it cannot disturb the decimals.
    f.dDLSuccessTime = 0;
    f.dULSuccessTime = 1234;
    f.SystemDriveFreeSpace = 0.5f;
    const std::string q = utf8(build_report_query(f));
    EXPECT_NE(q.find("&DL_Test_Time=0.00&UL_Test_Time=1.23&"), std::string::npos) << q;
    EXPECT_NE(q.find("&HD_FreeSpace=0.50&"), std::string::npos) << q;
}

// A numeric locale that writes "1,50": an installed one, or one compiled into
// dir for this test.
bool set_decimal_comma_locale(const std::string& dir) {
    // A successful call also switches the numeric locale of the whole process, so the caller has
    // to save the old one first and restore it afterwards.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        return true;
    }
    // The compiled locale goes to a subdirectory named after the locale, because the C library
    // looks for that name below LOCPATH. Any non-zero exit, including a missing localedef, makes
    // the function return false.
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        return false;
    }
    ::setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(ReportQuery, NumbersIgnoreANumericLocaleWithDecimalComma) {
    // A null locale only queries the current setting. The returned text may be overwritten by a
    // later setlocale call, hence the copy into a string.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/velmar-report-locale-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    const bool comma = set_decimal_comma_locale(dir);
    // The probe and the query are both made while the changed locale is in force. They are judged
    // only after the locale, LOCPATH and the directory have been put back, so a failed check
    // cannot leave a decimal comma to later tests.
    const std::string probe = printf2(1.5);
    const std::string q = utf8(build_report_query(golden_facts()));
    std::setlocale(LC_NUMERIC, saved.c_str());
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    if (!comma) {
        GTEST_SKIP() << "no locale with a decimal comma can be had";
    }
    // Proves that the comma locale really was active. Otherwise the comparison with the golden
    // query would pass without testing anything.
    ASSERT_EQ(probe, "1,50");
    EXPECT_EQ(q, golden_query());
}

TEST(ReportQuery, AmpersandInAValueIsWrittenPercent26) {
    ReportFacts f = golden_facts();
    f.User_os = "macOS&x=1";
    f.CPU = "A&B&C";
    std::vector<wxString> cleaned;
    const std::string q = utf8(build_report_query(f, &cleaned));
    // Only the ampersand is escaped; the "=" inside the value stays as it is.
    EXPECT_NE(q.find("&User_os=macOS%26x=1&User_antivir=null&"), std::string::npos) << q;
    EXPECT_NE(q.find("&CPU=A%26B%26C&CPU_usage="), std::string::npos) << q;
    // Names are listed in query order and once per fact: CPU appears once although two of its
    // ampersands were replaced.
    const std::vector<wxString> want = {"User_os", "CPU"};
    EXPECT_EQ(cleaned, want);
    // No pair was added or split: the stand-in reads the same keys.
    const std::string golden = golden_query();
    EXPECT_EQ(std::count(q.begin(), q.end(), '&'), std::count(golden.begin(), golden.end(), '&'));
}

// ---- Facts from the record ----

TEST(ReportFacts, FromTheRecordPerFamily) {
    gCommon g;
    reporttest::fill_record(g);
    // The loads are passed in next to the record, not read from it. They must match those in the
    // golden facts for the comparison below to hold.
    CpuLoads loads;
    loads.total = 50;
    loads.per_core = {"50.00", "0.00"};
    EXPECT_TRUE(collect_report_facts(g, ReportFamily::v4, loads) == golden_facts());

    // The family selects the round-trip times, the error code, the IP version and the WAN address,
    // but not the interface, which is looked up separately.
    const ReportFacts v6 = collect_report_facts(g, ReportFamily::v6, loads);
    EXPECT_EQ(v6.RTT, "7,9,12");
    EXPECT_EQ(v6.error_code, "7");
    EXPECT_EQ(v6.ip_version, 6);
    EXPECT_EQ(v6.User_wanip, "2001:db8::9");
    // The interface in use is still the IPv4 route's.
    EXPECT_EQ(v6.nic_name, "en0");

    // With no family the measurements fall back to fixed texts and the version to -1, yet
    // User_wanip still carries the IPv6 address.
    const ReportFacts none = collect_report_facts(g, ReportFamily::none, loads);
    EXPECT_EQ(none.RTT, "0,0,0");
    EXPECT_EQ(none.error_code, "0");
    EXPECT_EQ(none.ip_version, -1);
    EXPECT_EQ(none.User_wanip, "2001:db8::9");

    // Pointing the index in use at interface 9 switches name, rate and MTU together to that
    // interface.
    g.iIfIndexInUse = 9;
    const ReportInterface nic = report_interface(g);
    EXPECT_EQ(nic.name, "utun3");
    EXPECT_EQ(nic.rate, 10000u);
    EXPECT_EQ(nic.mtu, 1280u);
    // The same index for both families: the IPv4 interface for both.
    g.iIfIndex_v6 = 4;
    g.iIfIndexInUse = 4;
    EXPECT_EQ(report_interface(g).name, "en0");
}

// The match is a case-sensitive search inside the text, and v6 wins when both are present, so
// "v4v6" counts as v6.
TEST(ReportFacts, FamilyText) {
    EXPECT_EQ(report_family("v4"), ReportFamily::v4);
    EXPECT_EQ(report_family("v6"), ReportFamily::v6);
    EXPECT_EQ(report_family("xv6y"), ReportFamily::v6);
    EXPECT_EQ(report_family("v4v6"), ReportFamily::v6);
    EXPECT_EQ(report_family(""), ReportFamily::none);
    EXPECT_EQ(report_family("V4"), ReportFamily::none);
}

TEST(ReportFacts, ResetReportFiguresClearsWhatTheReportCarries) {
    auto record = std::make_unique<gCommon>();
    gCommon* g = record.get();
    // The record is filled first so that the reset has something to clear; a fresh record could
    // pass without any reset.
    reporttest::fill_record(*g);
    reset_report_figures(*g);
    CpuLoads loads;
    const std::string q =
        utf8(build_report_query(collect_report_facts(*g, ReportFamily::v6, loads)));
    // Speeds and times go back to 0.00 but interval lists to an empty text. The closing "&" in
    // each pattern makes sure that nothing follows the expected value.
    for (const char* pair :
         {"&DL_FTP_speed=0.00&", "&UL_FTP_speed=0.00&", "&DL_NIC_speed=0.00&",
          "&UL_NIC_speed=0.00&", "&UL_at_DL_Test=0.00&", "&DL_at_UL_Test=0.00&",
          "&DL_FTP_speed_interval=&", "&UL_FTP_speed_interval=&", "&DL_NIC_speed_interval=&",
          "&UL_NIC_speed_interval=&", "&DL_Test_Time=0.00&UL_Test_Time=0.00&"}) {
        EXPECT_NE(q.find(pair), std::string::npos) << pair << "\n" << q;
    }
}

// ---- Processor load ----

TEST(ReportCpu, LoadsFromTickDifferences) {
    struct Case {
        const char* what;
        CpuLoadingInfo start, finish;
        std::vector<CpuLoadingInfo> vs, vf;
        unsigned count;
        int total;
        std::vector<wxString> cores;
    };
    // The first two counters of each sample count as busy and the third as idle. In the first case
    // the differences are 50, 150 and 200, so 200 of 400 ticks give 50. In the third, 2 of 3 ticks
    // give 66.67, cut to 66, while the core has 1 of 3 and reads "33.33". A zero tick sum must
    // give 0 and not a division by zero.
    const std::vector<Case> cases = {
        {"half busy, one idle core",
         {150, 250, 1200},
         {200, 400, 1400},
         {{50, 150, 400}, {100, 100, 800}},
         {{100, 300, 600}, {100, 100, 800}},
         2,
         50,
         {"50.00", "0.00"}},
        {"no tick at all", {5, 5, 5}, {5, 5, 5}, {{1, 1, 1}}, {{1, 1, 1}}, 1, 0, {"0.00"}},
        {"truncated total, two decimals per core",
         {0, 0, 0},
         {1, 1, 1},
         {{0, 0, 0}},
         {{1, 0, 2}},
         1,
         66,
         {"33.33"}},
        {"count 0 gives no core", {0, 0, 0}, {0, 10, 0}, {{0, 0, 0}}, {{0, 10, 0}}, 0, 100, {}},
        {"only cores both lists hold",
         {0, 0, 0},
         {0, 0, 0},
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         {{1, 0, 1}},
         3,
         0,
         {"50.00"}},
    };
    for (const Case& c : cases) {
        const CpuLoads l = compute_cpu_loads(c.start, c.finish, c.vs, c.vf, c.count);
        EXPECT_EQ(l.total, c.total) << c.what;
        EXPECT_EQ(l.per_core, c.cores) << c.what;
    }
    CpuLoads two;
    two.per_core = {"1.00", "2.50"};
    EXPECT_EQ(two.joined(), "1.00,2.50");
    EXPECT_EQ(CpuLoads{}.joined(), "");
}

// ---- Local serial and time ----

TEST(ReportSerial, FixedClockAndRandomGiveTheHandComputedSerial) {
    // Clock, random number and address are all arguments, which makes the serial repeatable. It
    // keeps the first 11 hex digits of the MD5, in upper case, between "AP-" and "-X".
    const LocalClockReading now{2021, 4, 15, 9, 5, 7};
    const LocalSerial s = make_local_serial(now, 1234, "192.168.1.10");
    // MD5 of "20210415090507-1234-192.168.1.10" is 1a9821a1ee73b035404eec2ae80624a7.
    EXPECT_EQ(s.serial, "AP-1A9821A1EE7-X");
    EXPECT_TRUE(std::regex_match(s.serial.ToStdString(), std::regex("^AP-[0-9A-F]{11}-X$")));
    EXPECT_EQ(s.time, "2021/04/15 09:05:07");
    // Only the time is checked here; a zero random number and an empty address must be accepted.
    EXPECT_EQ(make_local_serial({2021, 12, 31, 23, 59, 59}, 0, "").time, "2021/12/31 23:59:59");
}

TEST(ReportSerial, LocalClockReadsNow) {
    const LocalClockReading r = local_clock_now();
    // Catches a year still counted from 1900, as struct tm holds it. The test also needs a host
    // clock that is set to 2024 or later.
    EXPECT_GE(r.year, 2024);
    EXPECT_GE(r.month, 1);
    EXPECT_LE(r.month, 12);
    EXPECT_LE(r.hour, 23);
}

// ---- Reply ----

TEST(ReportReply, ItimeConversions) {
    struct Case {
        const char* in;
        const char* out;
    };
    // 下午 adds 12 to the hour except at 12, and 上午 turns 12 into 00; the marker is dropped in both
    // cases. A 下午 time without two colons, with an unreadable hour or with an hour above 12 stays
    // as sent, marker included. 上午 0304 loses only its marker, as there is no hour to change. A
    // double space before the marker also prevents conversion.
    const Case cases[] = {
        {"2021/4/15 下午 03:04:05", "2021/4/15 15:04:05"},
        {"2021/4/15 下午 3:04:05", "2021/4/15 15:04:05"},
        {"2021/4/15 上午 09:05:00", "2021/4/15 09:05:00"},
        {"2021/4/15 下午 12:30:00", "2021/4/15 12:30:00"},
        {"2021/4/15 上午 12:30:00", "2021/4/15 00:30:00"},
        {"2021/4/15 下午 11:59:59", "2021/4/15 23:59:59"},
        {"2021/4/15 上午 0304", "2021/4/15 0304"},
        {"2021/4/15 15:04:05", "2021/4/15 15:04:05"},
        {"2021/4/15 下午 0304", "2021/4/15 下午 0304"},
        {"2021/4/15 下午 03:04", "2021/4/15 下午 03:04"},
        {"2021/4/15 下午 xx:04:05", "2021/4/15 下午 xx:04:05"},
        {"2021/4/15 下午 13:04:05", "2021/4/15 下午 13:04:05"},
        {"2021/4/15  下午 03:04:05", "2021/4/15  下午 03:04:05"},
        {"2021/4/15 PM 03:04:05", "2021/4/15 PM 03:04:05"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8(convert_itime(wxString::FromUTF8(c.in))), c.out) << c.in;
    }
}

TEST(ReportReply, Numbers) {
    struct Case {
        const char* in;
        int64_t out;
    };
    // The 9 is the fallback, chosen so that no valid input here produces it. The whole text must
    // be one optional sign and digits, without spaces. The largest int64_t is accepted, and one
    // more gives the fallback rather than a clamped value.
    const Case cases[] = {{"0", 0},
                          {"12", 12},
                          {"-3", -3},
                          {"+5", 5},
                          {"", 9},
                          {"x", 9},
                          {"1x", 9},
                          {" 1", 9},
                          {"1 ", 9},
                          {"+", 9},
                          {"-", 9},
                          {"+-1", 9},
                          {"--1", 9},
                          {"1.5", 9},
                          {"9223372036854775807", 9223372036854775807LL},
                          {"9223372036854775808", 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(reply_number(c.in, 9), c.out) << c.in;
    }
}

// One reply and the ReportResult it must leave behind. The cases are filled by position, so the
// member order matters.
struct ReplyCase {
    const char* what;
    const char* reply;
    int64_t envcode, cntenv;
    const char* isp;
    const char* popout;
    const char* ftp_isp;
    int64_t hide;
    const char* itime;
    const char* flags;
    const char* url;
};

TEST(ReportReply, EveryKeyMissingAndUnusableValues) {
    const char* const local_time = "2021/04/15 09:05:07";
    const char* const local_serial = "AP-1A9821A1EE7-X";
    // The URL case shows that a pair is split at its first "=" only, so "id=1&k=v=w" survives
    // whole. Missing or unreadable numbers become 0, 0 and 4, and an empty itime or flags counts
    // as missing and keeps the local value.
    const ReplyCase cases[] = {
        {"every key",
         "envcode=7;cntenv=12;Reply_Isp=Zendro;Popout_url=http://p.example/x;ftp_isp=IDC;"
         "Result_Hide=2;itime=2021/4/15 下午 03:04:05;flags=AP-0123456789A-X;"
         "result_url=http://r.example/a.aspx?id=1&k=v=w",
         7, 12, "Zendro", "http://p.example/x", "IDC", 2, "2021/4/15 15:04:05", "AP-0123456789A-X",
         "http://r.example/a.aspx?id=1&k=v=w"},
        {"no keys", "", 0, 0, "", "", "", 4, local_time, local_serial, ""},
        {"unusable numbers and empty texts", "envcode=x;cntenv=;Result_Hide=x;itime=;flags=", 0, 0,
         "", "", "", 4, local_time, local_serial, ""},
        {"an error page is a reply without keys",
         "<html><body><h1>500 Internal Server Error</h1></body></html>", 0, 0, "", "", "", 4,
         local_time, local_serial, ""},
        {"itime kept as sent when it is no 12-hour time", "itime=15:04:05", 0, 0, "", "", "", 4,
         "15:04:05", local_serial, ""},
    };
    auto record = std::make_unique<gCommon>();
    for (const ReplyCase& c : cases) {
        // The record is reused, so each round starts by clearing the last result. The local time
        // and serial must be set after this call, which empties both fields, and before parsing,
        // which keeps them when the reply has no usable value.
        init_report_info(*record);
        ReportResult& r = record->gReport.stResult;
        r.itime = local_time;
        r.flags = local_serial;
        getpara_c(*record, wxString::FromUTF8(c.reply));
        EXPECT_EQ(r.envcode, c.envcode) << c.what;
        EXPECT_EQ(r.cntenv, c.cntenv) << c.what;
        EXPECT_EQ(utf8(r.Reply_Isp), c.isp) << c.what;
        EXPECT_EQ(utf8(r.Popout_url), c.popout) << c.what;
        EXPECT_EQ(utf8(r.ftp_isp), c.ftp_isp) << c.what;
        EXPECT_EQ(r.Result_Hide, c.hide) << c.what;
        EXPECT_EQ(utf8(r.itime), c.itime) << c.what;
        EXPECT_EQ(utf8(r.flags), c.flags) << c.what;
        EXPECT_EQ(utf8(r.result_url), c.url) << c.what;
    }
}

TEST(ReportReply, TraceLines) {
    auto record = std::make_unique<gCommon>();
    init_report_info(*record);
    // Created after the initialisation, so that only lines logged by the parsing are compared.
    reporttest::CaptureLog log;
    getpara_c(*record, "envcode=7;cntenv=x;Reply_Isp=Z;Result_Hide=;flags=F1");
    // The raw reply comes first, then one line per key in a fixed order. Values are logged as
    // received: the unusable "x" is shown, not the 0 it turns into, and a missing key looks the
    // same as an empty one.
    const std::vector<std::string> want = {
        "response==>envcode=7;cntenv=x;Reply_Isp=Z;Result_Hide=;flags=F1",
        "envcode:7",
        "cntenv:x",
        "ReplyISP:Z",
        "Popout_url:",
        "ftp_isp:",
        "Result_Hide:",
        "itime:",
        "flags:F1",
        "result_url:",
    };
    EXPECT_EQ(log.lines(), want);
}

TEST(ReportReply, InitResetsRecordsAndFlags) {
    auto record = std::make_unique<gCommon>();
    ReportInfo& rep = record->gReport;
    // Every field gets a value other than its default, so a field that the reset forgets shows up
    // below.
    for (ReportResult* r : {&rep.stResult, &rep.stResultV4, &rep.stResultV6}) {
        *r = ReportResult{5, 6, "a", "b", "c", 1, "d", "e", "f"};
    }
    rep.bReportOK = rep.bReportOK_v4 = rep.bReportOK_v6 = true;
    init_report_info(*record);
    for (const ReportResult* r : {&rep.stResult, &rep.stResultV4, &rep.stResultV6}) {
        EXPECT_EQ(r->envcode, 0);
        EXPECT_EQ(r->cntenv, 0);
        // The reset value is 4 and not 0, matching what parsing yields when the key is missing.
        EXPECT_EQ(r->Result_Hide, 4);
        for (const wxString* t :
             {&r->Reply_Isp, &r->Popout_url, &r->ftp_isp, &r->flags, &r->itime, &r->result_url}) {
            EXPECT_TRUE(t->empty());
        }
    }
    EXPECT_FALSE(rep.bReportOK);
    EXPECT_FALSE(rep.bReportOK_v4);
    EXPECT_FALSE(rep.bReportOK_v6);
}

TEST(ReportUpload, UniqueCodeOfTheCookie) {
    struct Case {
        const char* cookie;
        const char* unique;
    };
    // The code is the text between the first and the second "=", or up to the end. Fewer than four
    // characters give an empty result, so "n=abc=def" yields nothing while "n=abcd=e" yields
    // "abcd".
    const Case cases[] = {
        {"", ""},          {"sid", ""},          {"sid=", ""},
        {"sid=abc", ""},   {"=abcd", "abcd"},    {"sid=abcd", "abcd"},
        {"n=abc=def", ""}, {"n=abcd=e", "abcd"}, {"ASP.NET_SessionId=x1y2z3", "x1y2z3"}};
    for (const Case& c : cases) {
        EXPECT_EQ(report_unique_code(c.cookie), c.unique) << c.cookie;
    }
    // Encoding the host again must reproduce the configured text, which checks the round trip
    // without writing the host name here.
    EXPECT_EQ(textEncode(report_host()), VELMAR_REPORT_HOST_ENC);
    EXPECT_FALSE(report_host().empty());
}

// ---- The stand-in's reading of the return code, against vectors worked
// out by hand from the text of the code's definition ----

TEST(StandinDecoder, UniqueAndSubCode) {
    EXPECT_EQ(rig::report::unique_code_of("sid=Q7w9Xk2LmP4z"), "Q7w9Xk2LmP4z");
    // Unlike report_unique_code, this function has no minimum length and returns the three
    // characters.
    EXPECT_EQ(rig::report::unique_code_of("name=abc=def"), "abc");
    EXPECT_EQ(rig::report::unique_code_of("name"), "");
    // Takes the characters at indexes 3, 6 and 9, counted from zero. Indexes past the end are
    // skipped, so "abcd" gives just "d".
    EXPECT_EQ(rig::report::sub_code_of("Q7w9Xk2LmP4z"), "92P");
    EXPECT_EQ(rig::report::sub_code_of("abcd"), "d");
}

TEST(StandinDecoder, UnscramblesHandComputedVectors) {
    std::u16string text;
    // "A" and U+4E59: units 0041 4E59, bytes 41 00 59 4E, XOR "92P" repeated.
    ASSERT_TRUE(rig::report::unscramble("78320977", "92P", text));
    EXPECT_EQ(text, u"A\u4e59");
    EXPECT_EQ(rig::report::utf8_of(text), "A乙");
    // Refused in turn are an odd number of digits, a character that is not hex, and a key with
    // nothing to repeat.
    EXPECT_FALSE(rig::report::unscramble("7832097", "92P", text));
    EXPECT_FALSE(rig::report::unscramble("7832097G", "92P", text));
    EXPECT_FALSE(rig::report::unscramble("78320977", "", text));
}

TEST(StandinDecoder, AuthCodeHandComputed) {
    // The expected sums depend on the substitution letters, so a build configured with another
    // table skips the test instead of failing.
    if (std::string(VELMAR_AUTH_SUBST) != "PKDWMRAVTGCX") {
        GTEST_SKIP() << "vectors are for the default substitution table";
    }
    // "192.168.1.10" -> DCWPDVGPDPDK, 12 letters.
    EXPECT_EQ(rig::report::auth_code("192.168.1.10", "Q7w9Xk2LmP4z"),
              "43cfc6a68d548bfba6d4688886a7d552");
    // The "," and the IPv6 letters are dropped and not counted.
    EXPECT_EQ(rig::report::auth_code("192.168.1.10,2001:db8::5", "Q7w9Xk2LmP4z"),
              "f9d52fb4b3b0df0369a2c3bd752931ad");
}

rig::HttpRequest report_request(const std::string& cookie, const std::string& body) {
    rig::HttpRequest req;
    req.method = "POST";
    req.target = req.path = "/app/report.aspx";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // An empty cookie leaves the header out entirely, so the decoder meets a request without a
    // cookie and not one with a blank value.
    if (!cookie.empty()) {
        req.headers.emplace_back("Cookie", cookie);
    }
    req.body = body;
    return req;
}

// Scrambled by hand from
// "Null=12345&App_ver=3.0&User_localip=10.0.0.7&User_pppoe=乙太&auth_code=" + MD5 of
// "DKPKPKPT8Q7w9Xk2LmP4z", with the sub-code "92P".
const char* const kHandBody =
    "code="
    "773225395e5055326d3903500b32633906500c3276397350493220396d504f3235394050043263391c5009327639"
    "67504a323539405066323c395d505a3231395e50503220390f50083260391c5009327e3902501732673914506c32"
    "233957504b320f394250493220395d505c326d396b1e136b763953504c3224395a50663233395d505d3235390f50"
    "0b32323903505b32323903500132693954505a32653903500132353954500f32633951500d32633904505832343953"
    "500c32363905500a326039545058323139";

TEST(StandinDecoder, DecodesAHandScrambledReport) {
    if (std::string(VELMAR_AUTH_SUBST) != "PKDWMRAVTGCX") {
        GTEST_SKIP() << "vectors are for the default substitution table";
    }
    const rig::report::Received r =
        rig::report::decode(report_request("sid=Q7w9Xk2LmP4z", kHandBody));
    EXPECT_EQ(r.auth, "auth ok") << r.why;
    EXPECT_EQ(r.nonce, "12345");
    // The leading Null pair and the closing auth_code are taken out of the query and the pairs,
    // and are reported as nonce and sent_auth.
    EXPECT_EQ(r.query, "App_ver=3.0&User_localip=10.0.0.7&User_pppoe=乙太");
    const rig::report::Pairs want = {
        {"App_ver", "3.0"}, {"User_localip", "10.0.0.7"}, {"User_pppoe", "乙太"}};
    EXPECT_EQ(r.pairs, want);
    EXPECT_EQ(r.sent_auth, "2b1bb189fc518ef63c436ada5f730faa");
}

TEST(StandinDecoder, RefusesWhatIsNotAReport) {
    struct Case {
        const char* what;
        std::string cookie, body;
        const char* auth;
    };
    std::string other_auth = kHandBody;
    // Always changes the digit, whatever it is. Here the final byte 39 becomes 30, which
    // unscrambles to 09 instead of 00, so the last character of the sent code is no longer "a".
    other_auth.back() = other_auth.back() == '0' ? '1' : '0';
    // A unique code that is too short is reported like a missing cookie; everything else is "auth
    // bad". With the same sub-code the text still unscrambles and only the MD5 differs, whereas
    // Q7w8 changes the sub-code to "82P" and garbles the text.
    const std::vector<Case> cases = {
        {"no cookie", "", kHandBody, "auth nocookie"},
        {"short unique code", "sid=abc", kHandBody, "auth nocookie"},
        // Same sub-code (characters 3, 6, 9), other unique code in the MD5.
        {"other cookie, same sub-code", "sid=Q7w9Xk2LmP4y", kHandBody, "auth bad"},
        {"other sub-code", "sid=Q7w8Xk2LmP4z", kHandBody, "auth bad"},
        {"changed digit", "sid=Q7w9Xk2LmP4z", other_auth, "auth bad"},
        {"no code= field", "sid=Q7w9Xk2LmP4z", std::string(kHandBody).substr(5), "auth bad"},
        {"one character", "sid=Q7w9Xk2LmP4z", "code=7832", "auth bad"},
        {"upper-case hex", "sid=Q7w9Xk2LmP4z", "code=ABCD", "auth bad"},
        {"empty code", "sid=Q7w9Xk2LmP4z", "code=", "auth bad"},
    };
    for (const Case& c : cases) {
        const rig::report::Received r = rig::report::decode(report_request(c.cookie, c.body));
        EXPECT_EQ(r.auth, c.auth) << c.what << ": " << r.why;
    }
}

TEST(StandinReply, ScriptedPairsWithThePortalsSeparators) {
    rig::report::Reply r;
    r.set("envcode", "1");
    r.set("result_url", "http://x.example/?a=1&b=2");
    // Setting an existing key replaces its value in place, so envcode stays first and is not sent
    // twice.
    r.set("envcode", "2");
    // The literal is split after \x1f because a hex escape takes every hex digit that follows and
    // would swallow the 2.
    EXPECT_EQ(r.text(), "envcode\x1f"
                        "2\x1eresult_url\x1fhttp://x.example/?a=1&b=2");
    r.plain_separators = true;
    EXPECT_EQ(r.text(), "envcode=2;result_url=http://x.example/?a=1&b=2");
    r.erase("envcode");
    EXPECT_EQ(r.text(), "result_url=http://x.example/?a=1&b=2");
    // A raw body takes precedence over the pairs, which are still set at this point.
    r.body = "raw";
    EXPECT_EQ(r.text(), "raw");
    const rig::report::Reply d = rig::report::default_reply();
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.pairs) {
        keys.push_back(k);
    }
    // The order is part of the check. Popout_url is not among the default keys, so a test that
    // needs it has to set it.
    const std::vector<std::string> want = {"envcode",     "cntenv", "Reply_Isp", "ftp_isp",
                                           "Result_Hide", "itime",  "flags",     "result_url"};
    EXPECT_EQ(keys, want);
}

} // namespace
