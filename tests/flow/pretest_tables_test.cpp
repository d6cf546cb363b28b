// Decisions of the pre-test exchanges as tables: version check, agreement,
// reply parsing, WHOIS names, test parameters and sizing, the parameter file
// and the trace configuration. No network, no window.
#include "flow/portal_pretest.h"
#include "flow/run_sequence.h"
#include "net/isp.h"
#include "support/build_kind.h"
#include "support/portal_env.h"
#include "support/trace_capture.h"
#include "rig/portal/scramble.h"
#include "tracelog.h"
#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace WEXA;

namespace {

// Builds the path from the compile-time source directory, so the fixtures are found whatever the
// working directory of the test binary is.
std::string fixture(const std::string& name) {
    return std::string(VELMAR_SOURCE_DIR) + "/tests/flow/fixtures/" + name;
}

// Turns plain "key=value;..." text into what the portal would send, so a test can write its reply
// in the clear and still pass through the program's own decoding. The vectors below check this
// scrambler first; the parsing tests after them depend on it.
wxString scrambled(const std::string& keyvals) {
    return wxString::FromUTF8(rig::scramble_keyvals(keyvals));
}

// A record in the state a normal run starts from.
std::unique_ptr<gCommon> fresh() {
    // Each call gives a new record, because the functions under test write into it and a shared
    // one would carry results from case to case.
    auto com = std::make_unique<gCommon>();
    com->App_ver = "3.0";
    com->gFtpPara.bDefaultUsed = false;
    // 1000000 lies far above the 60 at which the sizing by ping changes. A test that parses
    // parameters without rates and without its own figure here therefore ends with one session
    // each way and buffers of 8192 and 16384.
    com->gICMPinfo.lICMP4MinRTT = 1000000;
    // A negative average goes with the low ping figures in the fall-back choice, so the two lines
    // here lead to the rates "12288,4096" and not to "1024,64".
    com->gICMPinfo.fICMP4AvgRTT = -1.0f;
    com->gICMPinfo.fICMP6AvgRTT = -1.0f;
    return com;
}

// ---- The stand-in's scrambler against vectors computed from the rules ----

struct Vector {
    // The whole message before scrambling. The part up to the first ";" is a lead that decoding
    // drops: "AB&;k=v" comes back as "k=v".
    const char* message;
    const char* transport;
    const char* keyvals;
};

// Computed with a short script from the written rules and the default key
// settings (trailer of 33 bytes 0xA5).
const Vector kVectors[] = {
    {"AB&;k=v", "TcMwnghalReUQhXDO56lpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaU*", "k=v"},
    {"P&;ver_server=3.1;ver_min=2.0",
     "XMNUnhVa2BeaQlrDEp5UWsgXiEJewx2eL8p5ZHzTBFcUnklahxfKQn7DLZ5DWscXkUIVw3-eCVqdF6WlpaWlpaWlpaWlp"
     "aWlpaWlpaWlpaWlpaWlpaWlpaWlpQ**",
     "ver_server=3.1;ver_min=2.0"},
    {"X&;test_permission=T;pwd=s3cret;user_rate=1024,64",
     "VMNUnhVa2heaQlvDOZ54Wt0Xn0JawxWeNMo3ZDzTQ1dKnhxazBf7QjfDAp5ZWsoXwkJbw36eRFrfF59CXMNDnijKN2Qq0"
     "1hXep4AWpAX20Jpw0-eH1qeF81CHMNhnhFamRelpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaU*",
     "test_permission=T;pwd=s3cret;user_rate=1024,64"},
};

// Checks both directions against the same fixed text. Comparing scrambler and decoder only with
// each other would let one mistake made in both pass unseen.
TEST(PortalScrambling, StandInMatchesHandComputedVectors) {
    ASSERT_EQ(std::string(VELMAR_PORTAL_XOR_KEY), "VelmarZendro速率金鑰2021")
        << "vectors are for the default key";
    // These are ASSERTs, so a build configured with other key settings stops here with one clear
    // reason and does not go on to report a mismatch for every vector.
    ASSERT_EQ(std::string(VELMAR_PORTAL_XOR_SEQ), "5ac3179e42");
    ASSERT_EQ(std::string(VELMAR_PORTAL_B64_SUBST), "*-_");
    for (const auto& v : kVectors) {
        EXPECT_EQ(rig::scramble_message(v.message), v.transport) << v.message;
        EXPECT_EQ(decodemessage(v.transport), v.keyvals) << v.message;
    }
}

// The long value comes first and two short keys follow it, so a decoder that cuts its output would
// lose the tail. The length check shows the 12000 letters whole, the other two show that parsing
// goes on behind them.
TEST(PortalScrambling, LongBulletinKeepsTheKeysAfterIt) {
    // Far beyond the old fixed work area of 10,000 bytes.
    const std::string bulletin(12000, 'b');
    const wxString decoded =
        decodemessage(scrambled("announcement=" + bulletin + ";ver_min=2.5;update_url=u"));
    const KeyValMap map = processkeyval(decoded);
    EXPECT_EQ(getvalfromkey(map, "announcement").length(), bulletin.size());
    EXPECT_EQ(getvalfromkey(map, "ver_min"), "2.5");
    EXPECT_EQ(getvalfromkey(map, "update_url"), "u");
}

// ---- Version decision ----

TEST(VersionNumber, LocaleFreeLeadingDecimal) {
    // Reading skips leading blanks and tabs, takes digits with one decimal point and stops at the
    // first other character: "3.0.3" gives 3.0, "3,5" gives 3 and "1e3" gives 1. Text that does
    // not start with a digit gives 0, which covers signs, ".5", "inf" and "nan". A third version
    // part thus has no weight in a comparison.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"3.0", 3.0}, {"3.0.3", 3.0}, {"  2.75x", 2.75}, {"\t4", 4.0}, {"10.", 10.0},
        {"", 0},      {"inf", 0},     {"nan", 0},        {"0x1p3", 0}, {"-3.0", 0},
        {"+3.0", 0},  {".5", 0},      {"3,5", 3.0},      {"1e3", 1.0}, {"x3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(version_number(c.text), c.value) << c.text;
    }
}

// One row of the version decision. The program's own version is the "3.0" that fresh() sets, so a
// row varies the two portal versions and the three flags around it.
struct VerCase {
    const char* ver_min;
    const char* ver_server;
    bool auto_test;
    bool first_run;
    bool agreed;
    VersionScreen next;
    // The agreement flag after the call. It differs from `agreed` where the automatic mode goes to
    // the test, since that path accepts the agreement on the user's behalf.
    bool agreed_after;
};

TEST(VerCheck, DecisionTable) {
    using S = VersionScreen;
    // The order of the checks shows in the rows. With 3.0 against a minimum of 3.1 nothing else
    // counts, not even the automatic mode. With 3.0 against 2.0 and a server version of 3.1 the
    // warning comes, and with 3.0 against 2.0 and 2.9 the agreement step decides. "junk" and "nan"
    // read as 0, so 3.0 is above both.
    const VerCase cases[] = {
        // Below the minimum: version failure, whatever else holds.
        {"3.1", "3.0", false, true, false, S::VerFail, false},
        {"3.1", "9.9", true, false, true, S::VerFail, true},
        // At the minimum, below the current version: warning, or the test in
        // the automatic mode (which accepts the agreement).
        {"3.0", "3.1", false, true, false, S::VerAlarm, false},
        {"2.0", "3.1", true, true, false, S::Test, true},
        // At or above both: the agreement step.
        {"3.0", "3.0", false, true, false, S::Announce, false},
        {"2.0", "2.9", false, true, true, S::Announce, true}, // first run shows it again
        {"2.0", "2.9", false, false, true, S::Test, true},    // repeated run, accepted
        {"2.0", "2.9", false, false, false, S::Announce, false},
        {"2.0", "2.9", true, true, false, S::Test, true},
        // No versions at all (a reply without "code"): the agreement, no lock-out.
        {"", "", false, true, false, S::Announce, false},
        {"junk", "nan", false, false, true, S::Test, true},
    };
    for (const auto& c : cases) {
        auto com = fresh();
        com->ver_min = c.ver_min;
        com->ver_server = c.ver_server;
        com->AutoTest = c.auto_test;
        com->bFirstRun = c.first_run;
        com->bAgreed = c.agreed;
        com->agreement = "AGR";
        EXPECT_EQ(ver_check(*com), c.next)
            << c.ver_min << " " << c.ver_server << " " << c.auto_test;
        EXPECT_EQ(com->bAgreed, c.agreed_after) << c.ver_min << " " << c.ver_server;
        // The agreement text is made ready for display on the warning, the agreement screen and
        // the direct way to the test alike. After a version failure it stays empty, because the
        // run ends before any agreement is shown.
        if (c.next != S::VerFail) {
            EXPECT_EQ(com->szAgreementShow, "AGR");
        } else {
            EXPECT_TRUE(com->szAgreementShow.empty());
        }
    }
}

TEST(ShowAgreement, TypeTable) {
    using S = VersionScreen;
    // Type 1 is a version failure that no flag changes. Type 2 warns and type 3 shows the
    // agreement, but the automatic mode turns both into the test and sets the flag. Type 3 also
    // goes to the test when the agreement was accepted and this is not the first run. Types 0 and
    // 4 give no screen and leave the flag alone, even in the automatic mode.
    const struct {
        int type;
        bool auto_test, first_run, agreed;
        VersionScreen next;
        bool agreed_after;
    } cases[] = {
        {1, true, true, true, S::VerFail, true},      {2, false, true, false, S::VerAlarm, false},
        {2, true, false, false, S::Test, true},       {3, false, true, true, S::Announce, true},
        {3, false, false, false, S::Announce, false}, {3, true, true, false, S::Test, true},
        {3, false, false, true, S::Test, true},       {0, false, true, false, S::None, false},
        {4, true, true, false, S::None, false},
    };
    for (const auto& c : cases) {
        auto com = fresh();
        com->AutoTest = c.auto_test;
        com->bFirstRun = c.first_run;
        com->bAgreed = c.agreed;
        EXPECT_EQ(show_agreement(*com, c.type), c.next) << c.type;
        EXPECT_EQ(com->bAgreed, c.agreed_after) << c.type;
    }
}

TEST(A1Fallback, BuiltInAgreementUnlessAcceptedBefore) {
    auto com = fresh();
    com->bFirstRun = true;
    // Starts with a value other than the expected "D", so the check below proves that the
    // fall-back writes the field.
    com->Ipv6_Enable = "B";
    EXPECT_EQ(a1_fallback(*com), VersionScreen::Announce);
    EXPECT_EQ(com->Ipv6_Enable, "D");
    EXPECT_EQ(com->agreement, built_in_agreement());
    EXPECT_EQ(com->szAgreementShow, built_in_agreement());
    EXPECT_FALSE(built_in_agreement().empty());

    // Accepted before: the text stays; a repeated run goes to the test.
    auto again = fresh();
    // Both conditions are needed for the direct way to the test: accepted before, and not a first
    // run. The earlier text has to survive, as it is the text the user agreed to.
    again->bAgreed = true;
    again->bFirstRun = false;
    again->agreement = "earlier text";
    again->szAgreementShow = "earlier text";
    EXPECT_EQ(a1_fallback(*again), VersionScreen::Test);
    EXPECT_EQ(again->agreement, "earlier text");
    EXPECT_EQ(again->Ipv6_Enable, "D");
}

TEST(UpdatePage, BuiltInWhenThePortalNamesNone) {
    auto com = fresh();
    // An empty update_url selects the built-in page; any text the portal has stored there replaces
    // it.
    EXPECT_EQ(update_page(*com), VELMAR_DOWNLOAD_PAGE);
    com->update_url = "http://new.example/";
    EXPECT_EQ(update_page(*com), "http://new.example/");
}

// ---- Version reply parsing ----

// The outer reply as it reads after the transport mapping.
wxString a1_reply(const std::string& inner, const std::string& agreement) {
    // Just the inner pairs are scrambled; the agreement travels as plain text beside them. The
    // inner text has ";" separators of its own, so placed here in the clear it would be split
    // together with the outer pairs.
    return "code=" + scrambled(inner) + ";agreement=" + wxString::FromUTF8(agreement);
}

TEST(GetparaA1, StoresInnerKeysAndDecides) {
    auto com = fresh();
    com->bFirstRun = true;
    // Versions 3.0 and 2.0 against the program's 3.0 pass both checks, so the decision reaches the
    // agreement step. Every inner key has a value of its own, which lets a mix-up of two fields
    // show.
    const std::string inner =
        "ver_server=3.0;ver_min=2.0;update_url=http://u.example/;Ad_URL1=a1;Ad_URL2=a2;"
        "Ad_End_URL=ae;Info_URL=in;Ipv6_Enable=B;announcement=EMPTY;Whois_Server1=w1.example;"
        "Whois_Server2=w2.example;Whois_Server3=w3.example;wan_ip=203.0.113.5";
    vtest::TraceCapture log;
    EXPECT_EQ(getpara_a1(*com, a1_reply(inner, "Line one.  Line two = yes ")),
              VersionScreen::Announce);
    EXPECT_EQ(com->ver_server, "3.0");
    EXPECT_EQ(com->ver_min, "2.0");
    EXPECT_EQ(com->update_url, "http://u.example/");
    // Joining the fields checks four of them in one comparison; a swapped or missing value changes
    // the joined text.
    EXPECT_EQ(com->Ad_URL1 + com->Ad_URL2 + com->Ad_End_URL + com->Info_URL, "a1a2aein");
    EXPECT_EQ(com->Ipv6_Enable, "B");
    EXPECT_EQ(com->announcement, "");
    EXPECT_EQ(com->Whois_Server1 + com->Whois_Server2 + com->Whois_Server3,
              "w1.examplew2.examplew3.example");
    EXPECT_EQ(com->wan_ip, "203.0.113.5");
    // The blank that stands for the carriage return stays in the agreement.
    EXPECT_EQ(com->agreement, "Line one.  Line two = yes ");
    EXPECT_EQ(com->szAgreementShow, com->agreement);
    EXPECT_TRUE(log.contains("[getpara_a1]http_a1 decode response:ver_server=3.0"));
    EXPECT_TRUE(log.contains("[getpara_a1]before ver_check"));
}

TEST(GetparaA1, AnnouncementCaseAndMissingKeys) {
    // The word "EMPTY" in capitals is a marker for no announcement and is stored as "". The
    // comparison is exact, so "empty" is an ordinary text. A reply without the key ends with the
    // same empty field as the marker.
    const struct {
        std::string inner;
        const char* announcement;
    } cases[] = {
        {"announcement=EMPTY", ""},
        {"announcement=empty", "empty"},
        {"announcement=News of the day", "News of the day"},
        {"ver_min=1", ""},
    };
    for (const auto& c : cases) {
        auto com = fresh();
        (void)getpara_a1(*com, a1_reply(c.inner, "x"));
        EXPECT_EQ(com->announcement, c.announcement) << c.inner;
    }
}

TEST(GetparaA1, NoCodeOrNoAgreement) {
    // Without "code" every inner key is empty and the versions read 0: the
    // agreement comes, not a lock-out.
    auto com = fresh();
    com->bFirstRun = true;
    // Old values are put in first to show that a missing key clears its field. Values left over
    // from an earlier exchange would otherwise take part in the version decision.
    com->ver_min = "old";
    com->Whois_Server1 = "old";
    EXPECT_EQ(getpara_a1(*com, "agreement=Terms"), VersionScreen::Announce);
    EXPECT_TRUE(com->ver_min.empty());
    EXPECT_TRUE(com->Whois_Server1.empty());
    EXPECT_EQ(com->agreement, "Terms");

    // A "code" that does not de-scramble: the same.
    auto bad = fresh();
    bad->bFirstRun = true;
    EXPECT_EQ(getpara_a1(*bad, "code=not base64!;agreement=T"), VersionScreen::Announce);
    EXPECT_TRUE(bad->ver_server.empty());

    // An empty agreement takes the built-in one.
    auto empty = fresh();
    empty->bFirstRun = true;
    (void)getpara_a1(*empty, "code=" + scrambled("ver_min=1") + ";agreement=");
    // The built-in text has to reach both fields: the agreement itself and the copy that the
    // screen shows.
    EXPECT_EQ(empty->agreement, built_in_agreement());
    EXPECT_EQ(empty->szAgreementShow, built_in_agreement());
}

// ---- WHOIS network name ----

TEST(WhoisNetname, ExtractionAndUse) {
    // Finding a name and being able to use it are separate results. The key must be in small
    // letters, its line must end with a newline, and the first match wins; blanks, tabs and the
    // carriage return around the name are dropped. A name is usable up to 64 bytes, in plain
    // ASCII, without "&", ";" or "=", which have a meaning in queries and key-value text.
    const struct {
        std::string answer;
        bool found;
        std::string name;
        bool usable;
    } cases[] = {
        {"inetnum: x\nnetname:   EXAMPLE-NET \r\ncountry: TW\n", true, "EXAMPLE-NET", true},
        {"netname:\tTAB-NET\t\n", true, "TAB-NET", true},
        {"% only line\nnetname: LAST-LINE", false, "", false},
        {"NetName: UPPER\n", false, "", false},
        {"netname: A&B\n", true, "A&B", false},
        {"netname: A;B\n", true, "A;B", false},
        {"netname: A=B\n", true, "A=B", false},
        {"netname: caf\xc3\xa9\n", true, "caf\xc3\xa9", false},
        {"netname: " + std::string(64, 'N') + "\n", true, std::string(64, 'N'), true},
        {"netname: " + std::string(65, 'N') + "\n", true, std::string(65, 'N'), false},
        {"netname: FIRST\nnetname: SECOND\n", true, "FIRST", true},
    };
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(whois_netname(c.answer, name), c.found) << c.answer;
        // When no name is found the output string has no promised content, so it is not looked at.
        if (c.found) {
            EXPECT_EQ(name, c.name) << c.answer;
            EXPECT_EQ(usable_isp_name(name), c.usable) << c.answer;
        }
    }
}

// ---- WAN addresses and the WHOIS query ----

TEST(AddressText, TheWholeTextIsOneAddressOfTheFamily) {
    using NET::IpFamily;
    const struct {
        wxString text;
        bool v4, v6;
    } cases[] = {
        {"198.51.100.7", true, false},
        {"0.0.0.0", true, false},
        {"2001:db8::7", false, true},
        {"2001:DB8:0:0:0:0:0:7", false, true},
        {"::ffff:198.51.100.7", false, true},
        {"::", false, true},
        {"", false, false},
        {"198.51.100", false, false},
        {"198.51.100.256", false, false},
        {"198.51.100.7 ", false, false},
        {" 198.51.100.7", false, false},
        {"198.51.100.7\n", false, false},
        {"198.51.100.7&x=1", false, false},
        {"::1%", false, false},
        {"::1%eth0", false, false},
        {"fe80::1%25lo", false, false},
        {wxString("::1%\r\nHELP me\x1b"), false, false},
        {wxString("198.51.100.7") + wxUniChar(0) + "x", false, false},
        {wxString("::1") + wxUniChar(0), false, false},
        {wxString::FromUTF8("１.2.3.4"), false, false},
        {"[::1]", false, false},
        {"null", false, false},
        {"example.com", false, false},
        {wxString(2 * 1024 * 1024, '1'), false, false},
    };
    for (const auto& c : cases) {
        // Shortens the text for messages, since one row holds two million characters.
        const std::string shown = c.text.Left(30).utf8_string();
        EXPECT_EQ(address_text(c.text, IpFamily::v4).has_value(), c.v4) << shown;
        EXPECT_EQ(address_text(c.text, IpFamily::v6).has_value(), c.v6) << shown;
        EXPECT_EQ(address_text(c.text, IpFamily::any).has_value(), c.v4 || c.v6) << shown;
        if (c.v4 || c.v6) {
            // The accepted text comes back as it was written, without a canonical form: capitals
            // and written-out zeros stay. Code that compares addresses as text has to allow for
            // that.
            EXPECT_EQ(*address_text(c.text, IpFamily::any), c.text.utf8_string());
        }
    }
}

// A portal's wan_ip that is not an address asks no WHOIS server, and says
// so once; the network name stays as it was.
TEST(WhoisQuery, OnlyAnAddressIsAsked) {
    // Three texts that must lead to no query: a zone with a line break and a second command behind
    // it, a good address cut by a zero character, and nothing at all. A WHOIS request is one line,
    // so a line break inside it would start another.
    for (const wxString& wan :
         {wxString("::1%\r\nHELP me\x1b"), wxString("203.0.113.9") + wxUniChar(0) + "\r\nHELP",
          wxString("")}) {
        gCommon rec;
        rec.Whois_Server1 = "127.0.0.1";
        rec.wan_ip = wan;
        rec.SetUserIsp("before");
        EXPECT_FALSE(whois_query(rec).has_value());
        // The capture starts after whois_query, so the line count below covers get_isp alone.
        vtest::TraceCapture log;
        // Nothing listens on this port; an attempt would trace the refusal
        // or fail, a refused address asks nothing at all.
        get_isp(rec, "9");
        EXPECT_EQ(rec.GetUserIsp(), "before");
        EXPECT_EQ(log.count("[get_isp]no lookup: wan_ip is not an IP address"), 1);
        // Exactly one line in total means that no connection was tried; an attempt would have left
        // a trace of its own.
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
    }
    gCommon ok;
    ok.wan_ip = "2001:DB8::9";
    ASSERT_TRUE(whois_query(ok).has_value());
    // The request is the address as the portal wrote it, capitals included, closed by the CR and
    // LF that end a WHOIS query.
    EXPECT_EQ(NET::whois_request(*whois_query(ok)), "2001:DB8::9\r\n");
}

TEST(WanReply, OnlyAnAddressOfItsFamilyIsStored) {
    using NET::IpFamily;
    // Two very long values of digits, one of two million characters and one of 60000. They must be
    // refused like short ones, with the same fixed trace line that holds none of the value.
    const std::string big(2 * 1024 * 1024, '7');
    const std::string mid(60000, '7');
    // A missing key and an empty value are stored as "" without a trace line, as nothing was
    // refused. A value that is no address of the asked family is stored as "" too, but traced. The
    // family counts by itself: a good IPv6 address under wan_ipv4 is refused.
    const struct {
        std::string keyvals;
        IpFamily family;
        const char* stored;
        bool refused; // traced as not stored
    } cases[] = {
        {"wan_ipv4=198.51.100.7", IpFamily::v4, "198.51.100.7", false},
        {"wan_ipv6=2001:DB8::7;x=1", IpFamily::v6, "2001:DB8::7", false},
        {"x=1", IpFamily::v4, "", false},
        {"wan_ipv4=", IpFamily::v4, "", false},
        {"wan_ipv4=198.51.100.7&User_isp=FORGED", IpFamily::v4, "", true},
        {"wan_ipv4=2001:db8::7", IpFamily::v4, "", true},
        {"wan_ipv6=198.51.100.7", IpFamily::v6, "", true},
        {"wan_ipv6=::1%eth0", IpFamily::v6, "", true},
        {"wan_ipv4=null", IpFamily::v4, "", true},
        {"wan_ipv4=198.51.100.7\nFAKE", IpFamily::v4, "", true},
        {"wan_ipv4=" + mid, IpFamily::v4, "", true},
        {"wan_ipv4=" + big, IpFamily::v4, "", true},
    };
    for (const auto& c : cases) {
        const char* key = c.family == IpFamily::v4 ? "wan_ipv4" : "wan_ipv6";
        // The capture must exist before the call, or the refusal would be written before anything
        // records it.
        vtest::TraceCapture log;
        const wxString stored = wan_reply_value(*fresh(), scrambled(c.keyvals), key, c.family);
        const std::string shown = c.keyvals.substr(0, 40);
        EXPECT_EQ(stored, c.stored) << shown;
        const std::string line = std::string("[get_wan_ip]") + key + " not stored: not an " +
                                 (c.family == IpFamily::v4 ? "IPv4" : "IPv6") + " address";
        EXPECT_EQ(log.has(line), c.refused) << shown;
    }
    // Stored as missing, the value is "" and not "null": the letters decide,
    // and the queries after it carry nothing of the portal's text.
    auto com = fresh();
    // Unchecked, this value would put "&Isp=X" into the query string and so add a parameter of the
    // portal's choosing to later requests.
    com->wan_ipv4 =
        wan_reply_value(*com, scrambled("wan_ipv4=1.2.3.4&Isp=X"), "wan_ipv4", IpFamily::v4);
    com->wan_ipv6 = "null";
    EXPECT_EQ(a2_target(*com), "/app/get_content2.aspx?App_ver=3.0&wan_ipv4=&wan_ipv6=null");
    // The empty text and the text "null" are different states. One empty and one "null" address do
    // not count as having no WAN address, so the letter "B" given as the setting comes through.
    const FamilyChoice choice = family_rule(com->wan_ipv4, com->wan_ipv6, "B");
    EXPECT_FALSE(choice.bNoWan);
    EXPECT_EQ(choice.letters, "B");
}

// ---- Test-parameter request ----

TEST(A2Target, WithAndWithoutTheIsp) {
    // With no network name the Isp parameter is left out altogether; with one it stands between
    // the version and the addresses. Its blank and "&" are percent-encoded as %20 and %26, because
    // a bare "&" would end the value. The colons of an IPv6 address stay as they are.
    auto com = fresh();
    com->wan_ipv4 = "198.51.100.7";
    com->wan_ipv6 = "null";
    EXPECT_EQ(a2_target(*com),
              "/app/get_content2.aspx?App_ver=3.0&wan_ipv4=198.51.100.7&wan_ipv6=null");
    com->SetUserIsp("Big ISP&Co");
    com->wan_ipv6 = "2001:db8::7";
    EXPECT_EQ(a2_target(*com), "/app/get_content2.aspx?App_ver=3.0&Isp=Big%20ISP%26Co"
                               "&wan_ipv4=198.51.100.7&wan_ipv6=2001:db8::7");
    // The second argument replaces the path and nothing else, so the trace configuration request
    // carries the same parameters.
    EXPECT_EQ(a2_target(*com, "/app/get_trace_cfg.aspx"),
              "/app/get_trace_cfg.aspx?App_ver=3.0&Isp=Big%20ISP%26Co"
              "&wan_ipv4=198.51.100.7&wan_ipv6=2001:db8::7");
}

TEST(GetparaA2, PermissionRefusedWritesNothingAfterIt) {
    // Permission needs a capital "T" in the value. A small "t", an "F", an empty value and a
    // missing key all refuse, and the other keys of such a reply must have no effect.
    const char* const refusals[] = {"test_permission=t;url=x", "url=x;ul_session=5",
                                    "test_permission=F;url=x", "test_permission=;url=x"};
    for (const char* r : refusals) {
        auto com = fresh();
        // Known values go in beforehand, so a parser that stored the parameters before it looked
        // at the permission would be seen.
        com->gFtpPara.url = "kept";
        com->gFtpPara.ul_session = 7;
        com->HotFix = "kept";
        EXPECT_EQ(getpara_a2(*com, scrambled(r)), ParaOutcome::PermissionRefused) << r;
        // 10 is the code of a refusal. The built-in parameters set 16, which lets the two outcomes
        // be told apart later.
        EXPECT_EQ(com->iAppErrCode, 10);
        EXPECT_EQ(com->gFtpPara.url, "kept");
        EXPECT_EQ(com->gFtpPara.ul_session, 7);
        EXPECT_EQ(com->HotFix, "kept");
        EXPECT_FALSE(com->gFtpPara.bDefaultUsed);
    }
    // An error page does not de-scramble: refused as well.
    auto page = fresh();
    EXPECT_EQ(getpara_a2(*page, "<html><body>500</body></html>"), ParaOutcome::PermissionRefused);
    EXPECT_EQ(page->iAppErrCode, 10);
    // "FT" holds the capital T.
    auto ft = fresh();
    EXPECT_EQ(getpara_a2(*ft, scrambled("test_permission=FT")), ParaOutcome::Parameters);
}

TEST(GetparaA2, StoresEveryKey) {
    auto com = fresh();
    // With an empty user_rate the sizing goes by ping. 20 is within the low range, so the session
    // counts 2 and 4 are kept and the buffers become 32768 and 131072.
    com->gICMPinfo.lICMP4MinRTT = 20;
    vtest::TraceCapture log;
    EXPECT_EQ(getpara_a2(*com, scrambled("test_permission=T;url=ftp.x.example;uid=u1;pwd=p@ss;"
                                         "ul_duration=12;dl_duration=8;timeout=-4;ul_session=2;"
                                         "dl_session=4;Test_upbound=1000000.5;user_rate=;"
                                         "dl_path=/d;ul_path=/u;report_url=http://r.example/;"
                                         "HotFix=KB1;Exe=A,B")),
              ParaOutcome::Parameters);
    const FtpTestPara& p = com->gFtpPara;
    EXPECT_EQ(p.url, "ftp.x.example");
    EXPECT_EQ(p.uid, "u1");
    EXPECT_EQ(p.pwd, "p@ss");
    EXPECT_EQ(p.ul_duration, 12u);
    EXPECT_EQ(p.dl_duration, 8u);
    EXPECT_EQ(p.timeout, -4);
    EXPECT_EQ(p.ul_session, 2);
    EXPECT_EQ(p.dl_session, 4);
    EXPECT_DOUBLE_EQ(p.Test_upbound, 1000000.5);
    EXPECT_EQ(p.lULBufferSize, 32768);
    EXPECT_EQ(p.lDLBufferSize, 131072);
    EXPECT_EQ(p.dl_path + p.ul_path + p.report_url, "/d/uhttp://r.example/");
    EXPECT_EQ(com->HotFix, "KB1");
    EXPECT_EQ(com->Exe, "A,B");
    EXPECT_FALSE(p.bDefaultUsed);
    EXPECT_EQ(com->iAppErrCode, 0);
    // No traced line may hold the password. The reply is traced as well, so the masking has to
    // happen before that line is written; the check below finds the mask in its place.
    for (const auto& l : log.lines()) {
        EXPECT_EQ(l.find("p@ss"), std::string::npos) << l;
    }
    EXPECT_TRUE(log.contains(std::string("pwd=") + kPasswordMask));
}

TEST(GetparaA2, MissingTextKeysAreEmpty) {
    auto com = fresh();
    // Text fields are replaced even when the reply lacks their keys, so a login or host of an
    // earlier exchange cannot mix with a new one.
    com->gFtpPara.url = "old";
    com->gFtpPara.pwd = "old";
    (void)getpara_a2(*com, scrambled("test_permission=T"));
    EXPECT_TRUE(com->gFtpPara.url.empty());
    EXPECT_TRUE(com->gFtpPara.pwd.empty());
}

// One number key with the text sent and the value expected. `stored` is a double so that one
// column serves the whole-number fields and the upper bound alike.
struct NumberCase {
    const char* key;
    const char* value; // nullptr: key absent
    double stored;
    bool fell_back;
};

TEST(GetparaA2, NumbersConvertWholeOrFallBack) {
    // A number is taken whole or not at all. Durations accept digits from 0 to 300 without a sign,
    // so "300" stays and "301" gives the default 15. The timeout accepts a sign. The upper bound
    // accepts fractions and exponents, but not hex, "inf", "nan" or a value beyond the range of a
    // double such as 1e400. The defaults are 15, 10, 30 and 1000000.
    const NumberCase cases[] = {
        {"ul_duration", "abc", 15, true},
        {"ul_duration", "", 15, true},
        {"ul_duration", nullptr, 15, true},
        {"ul_duration", "20", 20, false},
        {"ul_duration", "-5", 15, true},
        {"ul_duration", "+5", 15, true},
        {"ul_duration", "300", 300, false},
        {"ul_duration", "301", 15, true},
        {"ul_duration", "5s", 15, true},
        {"ul_duration", " 5", 15, true},
        {"dl_duration", "99999999999999999999999", 10, true},
        {"dl_duration", "0", 0, false},
        {"timeout", "x", 30, true},
        {"timeout", "-7", -7, false},
        {"timeout", "+7", 7, false},
        {"Test_upbound", "1000000.5", 1000000.5, false},
        {"Test_upbound", "inf", 1000000.0, true},
        {"Test_upbound", "nan", 1000000.0, true},
        {"Test_upbound", "0x10", 1000000.0, true},
        {"Test_upbound", "1e400", 1000000.0, true},
        {"Test_upbound", "2.5e3", 2500.0, false},
        {"Test_upbound", "12,5", 1000000.0, true},
    };
    for (const auto& c : cases) {
        auto com = fresh();
        com->gICMPinfo.lICMP4MinRTT = 10;
        std::string kv = "test_permission=T";
        if (c.value != nullptr) {
            kv += std::string(";") + c.key + "=" + c.value;
        }
        // The other numbers present, so only this key can fall back.
        for (const char* other :
             {"ul_duration=1", "dl_duration=1", "timeout=1", "Test_upbound=1"}) {
            // rfind with position 0 tests for a prefix, so this leaves out the key of the case
            // itself. Without it the key would appear twice, and a case with an absent value would
            // not be absent.
            if (std::string(other).rfind(c.key, 0) != 0) {
                kv += std::string(";") + other;
            }
        }
        kv += ";ul_session=2;dl_session=2";
        (void)getpara_a2(*com, scrambled(kv));
        const FtpTestPara& p = com->gFtpPara;
        const std::string key = c.key;
        const double got = key == "ul_duration"   ? static_cast<double>(p.ul_duration)
                           : key == "dl_duration" ? static_cast<double>(p.dl_duration)
                           : key == "timeout"     ? static_cast<double>(p.timeout)
                                                  : p.Test_upbound;
        EXPECT_DOUBLE_EQ(got, c.stored) << c.key << "=" << (c.value ? c.value : "(absent)");
        // The flag must be set exactly when a default was taken, as it is how later code can tell
        // a portal value from a built-in one.
        EXPECT_EQ(p.bDefaultUsed, c.fell_back) << c.key << "=" << (c.value ? c.value : "(absent)");
    }
}

TEST(GetparaA2, SessionsCapAndPingSizing) {
    // Session counts are capped at 20, so 35 and 21 both become 20, while zero and negative counts
    // pass. Rates come before ping: with "12288,4096" a ping of 500 keeps nine sessions, and with
    // "1024,64" a ping of 5 still gives one. Without rates, 60 is the last ping that keeps the
    // counts and 61 the first that forces one session. Rates of blanks alone count as no rates.
    const struct {
        const char* sessions;
        const char* rate;
        int64_t min_rtt;
        int64_t ul, dl, ul_buf, dl_buf;
    } cases[] = {
        {"ul_session=35;dl_session=21", "user_rate=20000,30000", 5, 20, 20, 131072, 131072},
        {"ul_session=20;dl_session=20", "user_rate=20000,30000", 5, 20, 20, 131072, 131072},
        {"ul_session=0;dl_session=-3", "", 60, 0, -3, 32768, 131072},
        {"ul_session=9;dl_session=9", "", 61, 1, 1, 8192, 16384},
        {"ul_session=9;dl_session=9", "", 1000000, 1, 1, 8192, 16384},
        {"ul_session=9;dl_session=9", "user_rate=   ", 10, 9, 9, 32768, 131072},
        {"", "", 10, 4, 3, 32768, 131072}, // counts absent: 4 and 3
        {"ul_session=9;dl_session=9", "user_rate=   12288,4096", 500, 9, 9, 32768, 131072},
        {"ul_session=9;dl_session=9", "user_rate=1024,64", 5, 1, 1, 8192, 4096},
    };
    for (const auto& c : cases) {
        auto com = fresh();
        com->gICMPinfo.lICMP4MinRTT = c.min_rtt;
        // Rows with an empty part leave ";;" or a closing ";" in the text, and the parser has to
        // pass over such empty pairs.
        std::string kv = std::string("test_permission=T;") + c.sessions + ";" + c.rate;
        (void)getpara_a2(*com, scrambled(kv));
        const FtpTestPara& p = com->gFtpPara;
        EXPECT_EQ(p.ul_session, c.ul) << kv << " rtt " << c.min_rtt;
        EXPECT_EQ(p.dl_session, c.dl) << kv << " rtt " << c.min_rtt;
        EXPECT_EQ(p.lULBufferSize, c.ul_buf) << kv << " rtt " << c.min_rtt;
        EXPECT_EQ(p.lDLBufferSize, c.dl_buf) << kv << " rtt " << c.min_rtt;
    }
}

TEST(GetparaA2, LeadingBlanksOfTheRatesText) {
    auto com = fresh();
    (void)getpara_a2(*com, scrambled("test_permission=T;user_rate=   12288,4096"));
    EXPECT_EQ(com->gFtpPara.user_rate, "12288,4096");
    (void)getpara_a2(*com, scrambled("test_permission=T;user_rate=\t1,1"));
    EXPECT_EQ(com->gFtpPara.user_rate, "\t1,1"); // only U+0020 is removed
}

TEST(MaskPassword, EveryPwdPairAndNothingElse) {
    // The mask has a fixed length, so it does not tell how long the password is, and an empty
    // password is masked too. The value runs to the next ";", which is why "a=b" vanishes whole.
    // The key must be exactly "pwd" and have its "=", so "pwdx", "xpwd" and a lone "pwd" stay.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a=1;pwd=secret;b=2", "a=1;pwd=********;b=2"},
        {"pwd=x;pwd=yy", "pwd=********;pwd=********"},
        {"pwd=", "pwd=********"},
        {"pwdx=1;xpwd=2;pwd", "pwdx=1;xpwd=2;pwd"},
        {"pwd=a=b", "pwd=********"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_password_pairs(c.in), c.out) << c.in;
    }
}

// ---- Buffer sizing ----

TEST(SetBufferSize, EveryBoundaryOfTheRanges) {
    // The text holds the download rate first and the upload rate second, while the columns here
    // give upload first. Uploads of 1 to 640 get 8192 and one session, up to 20480 they get 32768,
    // above that 131072. Downloads of 1 to 1024 get 4096 and one session, up to 8192 they get
    // 16384 and one session, up to 102400 they get 131072, above that 262144. A rate of 0 leaves
    // the count alone.
    const struct {
        const char* rates;
        int64_t ul_buf, ul_sess, dl_buf, dl_sess;
    } cases[] = {
        // Upload by the second rate (download 0: 131072, count unchanged).
        {"0,0", 32768, 7, 131072, 7},
        {"0,1", 8192, 1, 131072, 7},
        {"0,640", 8192, 1, 131072, 7},
        {"0,641", 32768, 7, 131072, 7},
        {"0,20480", 32768, 7, 131072, 7},
        {"0,20481", 131072, 7, 131072, 7},
        // Download by the first rate.
        {"1,0", 32768, 7, 4096, 1},
        {"1024,0", 32768, 7, 4096, 1},
        {"1025,0", 32768, 7, 16384, 1},
        {"8192,0", 32768, 7, 16384, 1},
        {"8193,0", 32768, 7, 131072, 7},
        {"102400,0", 32768, 7, 131072, 7},
        {"102401,0", 32768, 7, 262144, 7},
        // Pieces: no comma, not a number, extra pieces.
        {"20000", 32768, 7, 131072, 7},
        {"abc,64", 8192, 1, 131072, 7},
        {"12288,4096,1", 32768, 7, 131072, 7},
        {"1024,64", 8192, 1, 4096, 1},
        {"12288,4096", 32768, 7, 131072, 7},
        {"99999999999999999999,1", 8192, 1, 131072, 7}, // overflow reads as 0
    };
    for (const auto& c : cases) {
        FtpTestPara p;
        // 7 is a count that no range sets, so a 7 afterwards means unchanged and a 1 means forced.
        p.ul_session = 7;
        p.dl_session = 7;
        vSetBufferSizeAndSession(p, c.rates);
        EXPECT_EQ(p.lULBufferSize, c.ul_buf) << c.rates;
        EXPECT_EQ(p.ul_session, c.ul_sess) << c.rates;
        EXPECT_EQ(p.lDLBufferSize, c.dl_buf) << c.rates;
        EXPECT_EQ(p.dl_session, c.dl_sess) << c.rates;
    }
}

TEST(SetBufferSize, EmptyAndNegative) {
    FtpTestPara p;
    p.lULBufferSize = p.lDLBufferSize = 5;
    p.ul_session = p.dl_session = 7;
    vSetBufferSizeAndSession(p, "");
    // Empty rates write 0 into both sizes and leave the counts, which differs from rates of zero:
    // "0,0" gives 32768 and 131072.
    EXPECT_EQ(p.lULBufferSize, 0);
    EXPECT_EQ(p.lDLBufferSize, 0);
    EXPECT_EQ(p.ul_session, 7);
    // One negative rate stops the sizing for both directions. In "-1,5000" the upload rate alone
    // would give 32768, yet the 5 stays.
    for (const char* rates : {"-1,5000", "5000,-1"}) {
        FtpTestPara q;
        q.lULBufferSize = q.lDLBufferSize = 5;
        q.ul_session = q.dl_session = 7;
        vSetBufferSizeAndSession(q, rates);
        EXPECT_EQ(q.lULBufferSize, 5) << rates;
        EXPECT_EQ(q.lDLBufferSize, 5) << rates;
        EXPECT_EQ(q.ul_session + q.dl_session, 14) << rates;
    }
}

// ---- Fall-back parameters ----

TEST(GetparaA2Default, LowAndHighPingFigures) {
    // Either average above 60 is enough for the slow rates; 60.0 is still low and 60.5 is not. The
    // sizes follow from the rates by the ranges tested above: in "12288,4096" the upload of 4096
    // gives 32768 and the download of 12288 gives 131072, so the built-in counts 1 and 3 stay. In
    // "1024,64" both directions are forced to one session.
    const struct {
        float avg4, avg6;
        const char* rate;
        int64_t ul_buf, ul_sess, dl_buf, dl_sess;
    } cases[] = {
        {-1.0f, -1.0f, "12288,4096", 32768, 1, 131072, 3},
        {60.0f, 60.0f, "12288,4096", 32768, 1, 131072, 3},
        {60.5f, -1.0f, "1024,64", 8192, 1, 4096, 1},
        {-1.0f, 80.0f, "1024,64", 8192, 1, 4096, 1},
        {80.0f, -1.0f, "1024,64", 8192, 1, 4096, 1},
    };
    for (const auto& c : cases) {
        auto com = fresh();
        com->gICMPinfo.fICMP4AvgRTT = c.avg4;
        com->gICMPinfo.fICMP6AvgRTT = c.avg6;
        vtest::TraceCapture log;
        getpara_a2_default(*com);
        const FtpTestPara& p = com->gFtpPara;
        EXPECT_TRUE(log.contains("Default Test"));
        EXPECT_EQ(com->iAppErrCode, 16);
        EXPECT_EQ(p.user_rate, c.rate) << c.avg4 << " " << c.avg6;
        EXPECT_EQ(p.lULBufferSize, c.ul_buf);
        EXPECT_EQ(p.ul_session, c.ul_sess);
        EXPECT_EQ(p.lDLBufferSize, c.dl_buf);
        EXPECT_EQ(p.dl_session, c.dl_sess);
        EXPECT_EQ(p.url, VELMAR_FALLBACK_FTP_HOST);
        EXPECT_EQ(p.uid, VELMAR_FALLBACK_FTP_LOGIN);
        EXPECT_EQ(p.pwd, VELMAR_FALLBACK_FTP_LOGIN);
        EXPECT_EQ(p.ul_duration, 15u);
        EXPECT_EQ(p.dl_duration, 10u);
        EXPECT_EQ(p.timeout, 30);
        // The complete set of built-in parameters has 1200000 here, while a single unreadable
        // Test_upbound in a reply is replaced by 1000000. The two defaults are separate.
        EXPECT_DOUBLE_EQ(p.Test_upbound, 1200000.0);
        EXPECT_EQ(p.dl_path, "/test_2048m.zip");
        EXPECT_EQ(p.ul_path, "/uploads");
        EXPECT_EQ(p.report_url, textDecode(VELMAR_REPORT_URL_ENCODED));
        // Encoding the stored address back ties it to the setting. The line before uses the same
        // decoder as the program and would agree with it even if the decoding went wrong.
        EXPECT_EQ(textEncode(p.report_url.ToStdString()), VELMAR_REPORT_URL_ENCODED);
        EXPECT_EQ(com->HotFix, "KB2675785");
        EXPECT_EQ(com->Exe, "NLClient,NLClientApp,cFosSpeed,PPSAP,Foxy,uTorrent");
    }
}

// ---- Parameter file ----

TEST(ParaFile, EveryKeyAndComments) {
    auto com = fresh();
    // Starts as true because the check below wants false. NoFileChangesNothing is the counterpart:
    // without a file the flag stays true.
    com->bAutoTestErrLog = true;
    vtest::TraceCapture log;
    vLoadParaFile(*com, fixture("every_key.par"));
    const FtpTestPara& p = com->gFtpPara;
    EXPECT_TRUE(com->AutoTest);
    EXPECT_FALSE(com->bAutoTestErrLog);
    EXPECT_EQ(com->Ipv6_Enable, "B");
    EXPECT_EQ(p.url, "ftp.file.example");
    EXPECT_EQ(p.uid, "fileuser");
    EXPECT_EQ(p.pwd, "filesecret");
    EXPECT_EQ(p.ul_duration, 20u);
    EXPECT_EQ(p.dl_duration, 15u);
    EXPECT_EQ(p.ul_session, 25); // no cap from the file
    EXPECT_EQ(p.dl_session, 25);
    EXPECT_EQ(p.lULBufferSize, 65536);
    EXPECT_EQ(p.lDLBufferSize, 0);
    EXPECT_EQ(p.ul_path, "/file/up");
    EXPECT_EQ(p.dl_path, "/file/down.bin");
    EXPECT_DOUBLE_EQ(p.Test_upbound, 900000.0);
    // The whole trace in its order, so a surplus line fails as well as a missing one. The password
    // appears as its mask, and the automatic mode has no line of its own.
    const std::vector<std::string> expected = {
        "完成讀取參數IPv6_Enable=B",
        "完成讀取參數FtpServer=ftp.file.example",
        "完成讀取參數FtpUser=fileuser",
        std::string("完成讀取參數FtpPassword=") + kPasswordMask,
        "完成讀取參數upload TestSec=20",
        "完成讀取參數download TestSec=15",
        "完成讀取參數upload Session=25",
        "完成讀取參數download Session=25",
        "完成讀取參數upload Buffersize=65536",
        "完成讀取參數download Buffersize=0",
        "完成讀取參數UploadPath=/file/up",
        "完成讀取參數DownloadFile=/file/down.bin",
        "完成讀取參數Test_upbound=900000",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(ParaFile, AutoTestOtherValueEndsTheReading) {
    auto crlf = fresh();
    vLoadParaFile(*crlf, fixture("crlf.par"));
    // "Y" plus CR is not "Y": reading ends, the first line stays (with its CR).
    EXPECT_FALSE(crlf->AutoTest);
    EXPECT_EQ(crlf->gFtpPara.url, "first.example\r");

    auto n = fresh();
    vLoadParaFile(*n, fixture("autotest_n.par"));
    // Any value but "Y" ends the reading, so the position of this key in the file matters: what
    // stands before it is kept, what follows it is not read.
    EXPECT_FALSE(n->AutoTest);
    EXPECT_TRUE(n->gFtpPara.url.empty());
}

TEST(ParaFile, LongLinesSaturationAndMissingValues) {
    auto com = fresh();
    // Set beforehand to show that a key without a value leaves the field alone. That is unlike a
    // portal reply, where a missing value clears it.
    com->gFtpPara.uid = "kept";
    vtest::TraceCapture log;
    vLoadParaFile(*com, fixture("long_line.par"));
    const FtpTestPara& p = com->gFtpPara;
    // 300 bytes read as 255 and 45: the server of 245 letters, then TestSec.
    EXPECT_EQ(p.url, wxString(245, 'h'));
    EXPECT_EQ(p.uid, "kept"); // "FtpUser" without a value
    // Session counts too large for 32 bits stop at the limits of the type and do not wrap round to
    // a number of the other sign.
    EXPECT_EQ(p.ul_session, INT32_MAX);
    EXPECT_EQ(p.dl_session, INT32_MIN);
    // The last TestSec line: "+7" has a sign (0), 300 is the longest time.
    EXPECT_EQ(p.ul_duration, 0u);
    EXPECT_EQ(p.dl_duration, 300u);
    // This value was read and traced, then replaced by a later TestSec line in the same file: the
    // last one counts. A trace line therefore shows what was read, not what holds at the end.
    EXPECT_TRUE(log.contains("完成讀取參數upload TestSec=30"));
    EXPECT_TRUE(log.contains("[vLoadParaFile]download TestSec above 300 s is not used"));
}

TEST(ParaFile, NoFileChangesNothing) {
    auto com = fresh();
    com->bAutoTestErrLog = true;
    vLoadParaFile(*com, fixture("no_such_file.par"));
    EXPECT_TRUE(com->bAutoTestErrLog);
    EXPECT_FALSE(com->AutoTest);
}

// ---- Trace configuration ----

TEST(TraceConfig, ValuesDefaultsAndAppendedLists) {
    auto com = fresh();
    vtest::TraceCapture log;
    // One reply with several kinds of input. "xTx" holds the capital T and so permits.
    // "a.example,,b.example," keeps the empty piece in the middle and drops the one at the end. An
    // empty DNS_List takes four built-in servers. "abc" and empty numbers take defaults, while
    // "-1" and "+9" are accepted with their signs.
    EXPECT_TRUE(getpara_tracecfg(
        *com, scrambled("Test_Allow=xTx;Default_URL=a.example,,b.example,;DNS_List=;"
                        "Tracetcp_port=8443;MTR_Interval=abc;MTR_Run_Time=;MTR_Size=-1;"
                        "Timeout_MTR=+9;Report_URL=http://t.example/r")));
    // A reference, so the checks after the second exchange see the same record as it stands then.
    const TraceConfigInfo& c = com->gTraceCfg;
    EXPECT_TRUE(com->Test_Allow);
    EXPECT_EQ(c.Default_URL, (TextList{"a.example", "", "b.example"}));
    EXPECT_EQ(c.DNS_List,
              (TextList{"192.0.2.53", "198.51.100.53", "2001:db8::53", "2001:db8:1::53"}));
    EXPECT_EQ(c.Tracetcp_port, 8443);
    EXPECT_EQ(c.MTR_Interval, 1000);
    EXPECT_EQ(c.MTR_Run_Time, 180);
    EXPECT_EQ(c.MTR_Size, -1);
    EXPECT_EQ(c.MTR_PL_Timeout, 1000);
    EXPECT_EQ(c.Timeout_Nslookup, 5);
    EXPECT_EQ(c.Timeout_Tracetcp, 30);
    EXPECT_EQ(c.Timeout_MTR, 9);
    EXPECT_EQ(c.Timeout_Netstat, 5);
    EXPECT_EQ(c.Report_URL, "http://t.example/r");
    EXPECT_TRUE(log.contains("Test_Allow=T"));
    EXPECT_TRUE(log.contains("完成擷取get_trace_cfg參數"));

    // A second exchange appends; defaults come when the value is empty.
    EXPECT_TRUE(getpara_tracecfg(*com, scrambled("Test_Allow=T;DNS_List=192.0.2.9")));
    // Three items of the first reply and three defaults, as the second reply names no URLs. Lists
    // grow with every exchange, but single values are set anew: the port goes from 8443 back to
    // 443.
    EXPECT_EQ(c.Default_URL.size(), 6u);
    EXPECT_EQ(c.Default_URL[3], "video1.velmar.example");
    EXPECT_EQ(c.DNS_List.size(), 5u);
    EXPECT_EQ(c.DNS_List.back(), "192.0.2.9");
    EXPECT_EQ(c.Report_URL, VELMAR_TRACE_REPORT_URL);
    EXPECT_EQ(c.Tracetcp_port, 443);
}

// Items "<prefix><from>" to "<prefix><from + n - 1>", joined by "," for a
// reply, or one trace line each.
std::string items(const std::string& prefix, std::size_t from, std::size_t n) {
    std::string out;
    for (std::size_t i = from; i < from + n; ++i) {
        // The comma goes before every item but the first, so the text has none at its end:
        // items("u", 0, 3) gives "u0.example,u1.example,u2.example".
        out += (i == from ? "" : ",") + prefix + std::to_string(i) + ".example";
    }
    return out;
}

std::vector<std::string> item_lines(const std::string& prefix, std::size_t from, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < from + n; ++i) {
        out.push_back(prefix + std::to_string(i) + ".example");
    }
    return out;
}

// Takes the left list by value and extends that copy, so the tables below can join the expected
// items and a closing count line in one expression.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lines the last exchange traced between its permission and its end.
std::vector<std::string> list_trace(const vtest::TraceCapture& log) {
    const std::vector<std::string> all = log.lines();
    // Starting at the end means that a log without a permission line gives an empty result. The
    // loop does not stop at the first match, so the start left over belongs to the last exchange.
    std::size_t from = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "Test_Allow=T") {
            from = i + 1;
        }
    }
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size() && all[i] != "完成擷取get_trace_cfg參數"; ++i) {
        out.push_back(all[i]);
    }
    return out;
}

// A real configuration is kept and traced whole, every exchange tracing the
// whole list; a list far beyond any real one keeps its first items and
// traces its first few and a count.
TEST(TraceConfig, ListsKeptAndTracedWithinTheirBounds) {
    const std::size_t kept = kMaxTraceListItems;
    const std::size_t traced = kMaxTracedListItems;
    // The tables below spell out 32, 1024 and the counts that follow from them. If a bound
    // changes, the test stops here and those numbers have to be worked out again.
    ASSERT_EQ(kept, 1024u);
    ASSERT_EQ(traced, 32u);
    const std::string more = "[getpara_tracecfg]Default_URL: ";
    struct Case {
        const char* name;
        // Sent one after the other to the same record. The two counts hold for the lists after the
        // last reply, and `trace` covers the last exchange alone.
        std::vector<std::string> replies;
        std::size_t urls;
        std::size_t dns;
        std::vector<std::string> trace;
    };
    // A list the reply leaves out takes its defaults, three URLs or four resolvers, without
    // tracing the items. That is why most rows expect 4 resolvers but no lines for them. In the
    // row of 1000 and 100 items, 1100 meet the bound of 1024, so 76 are not kept, and 1024 less
    // the 32 traced leaves 992. In the last row the three default URLs meet a full list, and all
    // three are refused.
    const Case cases[] = {
        {"real configuration",
         {"Default_URL=a.example,b.example,c.example;"
          "DNS_List=192.0.2.1,198.51.100.1,2001:db8::1,2001:db8:1::1"},
         3,
         4,
         {"a.example", "b.example", "c.example", "192.0.2.1", "198.51.100.1", "2001:db8::1",
          "2001:db8:1::1"}},
        {"a second exchange traces the whole list again",
         {"Default_URL=a.example,,b.example", "Default_URL=c.example;DNS_List=192.0.2.9"},
         4,
         5,
         {"a.example", "", "b.example", "c.example", "192.0.2.53", "198.51.100.53", "2001:db8::53",
          "2001:db8:1::53", "192.0.2.9"}},
        {"at the trace bound", {"Default_URL=" + items("u", 0, 32)}, 32, 4, item_lines("u", 0, 32)},
        {"one past the trace bound",
         {"Default_URL=" + items("u", 0, 33)},
         33,
         4,
         item_lines("u", 0, 32) + std::vector<std::string>{more + "1 more not traced"}},
        {"the resolver list the same way",
         {"DNS_List=" + items("d", 0, 40)},
         3,
         40,
         item_lines("d", 0, 32) +
             std::vector<std::string>{"[getpara_tracecfg]DNS_List: 8 more not traced"}},
        {"at the keep bound",
         {"Default_URL=" + items("u", 0, 1024)},
         1024,
         4,
         item_lines("u", 0, 32) + std::vector<std::string>{more + "992 more not traced"}},
        {"one past the keep bound",
         {"Default_URL=" + items("u", 0, 1025)},
         1024,
         4,
         item_lines("u", 0, 32) + std::vector<std::string>{more + "992 more not traced",
                                                           more + "1 not kept, 1024 at most"}},
        {"the bound holds over the appended exchanges",
         {"Default_URL=" + items("u", 0, 1000), "Default_URL=" + items("u", 1000, 100)},
         1024,
         8,
         item_lines("u", 0, 32) + std::vector<std::string>{more + "992 more not traced",
                                                           more + "76 not kept, 1024 at most"}},
        {"a full list takes no defaults",
         {"Default_URL=" + items("u", 0, 1024), "DNS_List=192.0.2.9"},
         1024,
         5,
         {more + "3 not kept, 1024 at most", "192.0.2.53", "198.51.100.53", "2001:db8::53",
          "2001:db8:1::53", "192.0.2.9"}},
    };
    for (const Case& c : cases) {
        auto com = fresh();
        vtest::TraceCapture log;
        for (const std::string& reply : c.replies) {
            // Without the permission in front the parser would stop before it reached the lists.
            EXPECT_TRUE(getpara_tracecfg(*com, scrambled("Test_Allow=T;" + reply))) << c.name;
        }
        const TraceConfigInfo& cfg = com->gTraceCfg;
        EXPECT_EQ(cfg.Default_URL.size(), c.urls) << c.name;
        EXPECT_EQ(cfg.DNS_List.size(), c.dns) << c.name;
        EXPECT_EQ(list_trace(log), c.trace) << c.name;
        // The items kept are the first ones, in their order.
        if (c.urls >= 32) {
            // The rows with 32 URLs or more are built by items(), so the names tell the position:
            // with 1024 kept the last one must be "u1023.example".
            EXPECT_EQ(cfg.Default_URL.front(), "u0.example") << c.name;
            EXPECT_EQ(cfg.Default_URL.back(), "u" + std::to_string(c.urls - 1) + ".example")
                << c.name;
        }
    }
}

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/self/status, -1 when
// there is none.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            // The key includes its colon, so the number follows after blanks. stol skips those and
            // stops before the unit: "VmRSS:   1234 kB" gives 1234.
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

constexpr bool kSanitized = velmar_test::kSanitizedBuild;

// How far the resident high-water mark grows while `work` runs in a child
// forked from this process, so that every measurement starts from the same
// heap; -1 when the mark cannot be reset.
long peak_growth_kib(const std::function<void()>& work) {
    // The child has its own copy of the memory, so its result cannot come back through a variable.
    // The pipe carries the one number to the parent.
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long growth = -1;
        std::ofstream reset("/proc/self/clear_refs");
        // On Linux, writing 5 to clear_refs sets the high-water mark back to the current resident
        // size. The flush sends it at once, so a refused write shows in the stream before any
        // measuring starts and leaves the result at -1.
        reset << "5" << std::flush;
        if (reset) {
            const long before = status_kib("VmRSS:");
            work();
            growth = status_kib("VmHWM:") - before;
        }
        const bool sent = write(fds[1], &growth, sizeof growth) == sizeof growth;
        // _exit leaves without running exit handlers or flushing the stdio buffers inherited from
        // the parent. A normal exit could print pending test output a second time.
        _exit(sent ? 0 : 1);
    }
    // The parent must close its own writing end before it reads. If the child dies without an
    // answer, the read then ends at once; with the end still open it would wait for ever.
    close(fds[1]);
    long growth = -1;
    if (pid < 0 || read(fds[0], &growth, sizeof growth) != sizeof growth) {
        growth = -1;
    }
    close(fds[0]);
    if (pid > 0) {
        // Collects the ended child, which would otherwise remain as a zombie for the rest of the
        // test run.
        waitpid(pid, nullptr, 0);
    }
    return growth;
}

// One exchange, traced as the program traces (the lines formatted and
// written, here to /dev/null).
void one_exchange(const wxString& reply) {
    std::FILE* const devnull = std::fopen("/dev/null", "w");
    TraceLog target(devnull != nullptr ? devnull : stderr);
    wxLog::SetActiveTarget(&target);
    wxLog::SetLogLevel(wxLOG_Info);
    auto com = fresh();
    getpara_tracecfg(*com, reply);
    // The target is a local object, so the logger has to let go of it before the function returns.
    // As this runs in the forked child, the parent's log target is not touched.
    wxLog::SetActiveTarget(nullptr);
}

// A hostile reply of 1.5 million items in each list, twice: the trace and
// the memory stay within bounds that depend on nothing but the lists' own.
TEST(TraceConfig, MillionsOfItemsStayWithinTraceAndMemoryBounds) {
    // Each item is the two bytes "x,", so a list value is 3000000 bytes long and the plain reply
    // holds about six million.
    constexpr std::size_t kItems = 1500000;
    std::string many;
    many.reserve(2 * kItems);
    for (std::size_t i = 0; i < kItems; ++i) {
        many += "x,";
    }
    const wxString reply = scrambled("Test_Allow=T;Default_URL=" + many + ";DNS_List=" + many);
    // As long, with the same bytes under keys that fill nothing.
    const wxString unused = scrambled("Test_Allow=T;Unused_URL=" + many + ";Unused_DNS=" + many);
    many = {};
    // The reply, its decoding and its key-value map take their tens of
    // megabytes whatever the keys; the lists add no more than a few copies
    // of their value on top. Measured first, while this process's heap is
    // as every run leaves it; sanitized builds keep a heap of their own and
    // are slow, so the optimised build measures.
    if (!kSanitized) {
        // Both replies run in children forked from the same state. Subtracting the second figure
        // removes what decoding and splitting cost, which leaves what the two lists add.
        const long lists = peak_growth_kib([&] { one_exchange(reply); });
        const long none = peak_growth_kib([&] { one_exchange(unused); });
        std::printf("peak resident growth: %ld KiB, same reply without the lists %ld KiB\n", lists,
                    none);
        // If the mark could not be reset or a child failed, a figure is -1 and the comparison is
        // skipped. The bound is 32 MiB, given in KiB like the figures.
        if (lists >= 0 && none >= 0) {
            EXPECT_LT(lists - none, 32 * 1024);
        }
    }
    {
        auto com = fresh();
        vtest::TraceCapture log;
        // The second exchange meets lists that are already full, so the sizes must stay at the
        // bound and the trace must not grow with what was refused.
        for (int exchange = 0; exchange < 2; ++exchange) {
            EXPECT_TRUE(getpara_tracecfg(*com, reply));
        }
        const TraceConfigInfo& cfg = com->gTraceCfg;
        EXPECT_EQ(cfg.Default_URL.size(), kMaxTraceListItems);
        EXPECT_EQ(cfg.DNS_List.size(), kMaxTraceListItems);
        // Per exchange: the reply, the permission, per list the traced items,
        // the count of the rest and the count not kept, and the end.
        const std::vector<std::string> records = log.lines();
        // With 32 traced items this allows 2 * (3 + 2 * 34) = 142 lines for the two exchanges,
        // against three million items in each reply.
        EXPECT_LE(records.size(), 2 * (3 + 2 * (kMaxTracedListItems + 2)));
        std::size_t written = 0;
        for (const std::string& r : records) {
            // Measures the line as the log would format it, since the cut of long texts happens
            // there and not in the captured record.
            written += TraceLog::szFormatLine(wxString::FromUTF8(r), 0).size();
        }
        // The two reply lines are cut at the trace's bound; the rest are short.
        EXPECT_LE(written, 2 * (TraceLog::kMaxTextBytes + 64) + records.size() * 64);
        std::printf("worst case: %zu trace lines, %zu bytes written\n", records.size(), written);
    }
}

TEST(TraceConfig, NoPermissionStopsParsing) {
    // Three ways to have no permission: refused, not mentioned, and a reply that does not decode.
    for (const wxString& reply : {scrambled("Test_Allow=F;Tracetcp_port=1"),
                                  scrambled("Tracetcp_port=1"), wxString("garbage")}) {
        auto com = fresh();
        // The flag and the port start with values the parser would not leave there by chance. The
        // flag must be cleared, while the port must stay at 77 and not even take its default of
        // 443. The URL list likewise gets no defaults.
        com->Test_Allow = true;
        com->gTraceCfg.Tracetcp_port = 77;
        EXPECT_FALSE(getpara_tracecfg(*com, reply));
        EXPECT_FALSE(com->Test_Allow);
        EXPECT_EQ(com->gTraceCfg.Tracetcp_port, 77);
        EXPECT_TRUE(com->gTraceCfg.Default_URL.empty());
    }
}

} // namespace
