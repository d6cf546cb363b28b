// Parsers and collectors of the inspection, fed with the macOS command
// lines they are written for and with fixture trees.
#include "inspect_test_util.h"
#include "platform/sysread.h"
#include "velmar_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

using namespace inspect_test;

namespace {

// Feeds fixed text to the WEXA parsers and checks what they return, then runs the collectors that
// put such figures into a gCommon. Parsers get their lines directly; collectors reach commands
// through a replaceable runner and system files through a replaceable root, both installed by a
// Swap for one scope and put back when it ends. A ScriptedRunner answers by the exact command text
// and gives empty output for a command it does not know, so a changed command line shows up as
// missing figures. Targets are often given odd values beforehand, to tell a field left alone from
// one written with a default.
TEST(InspectParse, StatusActiveLinesAreCounted) {
    struct Case {
        std::vector<wxString> lines;
        int want;
    } cases[] = {
        {{"en0: flags=8863<UP> mtu 1500", "\tstatus: active", "en1: flags=8863<UP> mtu 1500",
          "\tstatus: active", "bridge0: flags=8863<UP>", "\tstatus: inactive",
          "en5:", "\tstatus: active"},
         3},
        {{"lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384", "\tstatus: inactive"}, 0},
        {{}, 0},
        {{"status: active and more status: active"}, 1},
    };
    // The last case holds the text twice in one line and still counts once: lines are counted, not
    // matches. "status: inactive" does not contain "status: active", so the bridge adds nothing
    // and the first case gives 3.
    for (const auto& c : cases) {
        EXPECT_EQ(WEXA::count_active_lines(c.lines), c.want);
    }
}

TEST(InspectParse, CountNicActiveRunsIfconfigAndTraces) {
    ScriptedRunner script;
    // The error text comes along with usable lines: it must reach the trace without changing the
    // count, which ignores the "x" line.
    script.answers["ifconfig"] = out({"\tstatus: active", "\tstatus: active", "x"}, "warn");
    TraceCapture trace;
    {
        Swap s(std::ref(script));
        EXPECT_EQ(WEXA::iCountNicActive(), 2);
    }
    EXPECT_TRUE(trace.has("[iCountNicActive]Error:warn"));
    EXPECT_TRUE(trace.has("[iCountNicActive]NicActiveCount:2"));
    // A command that cannot start reads as empty output: no interface.
    Swap s([](const std::vector<std::string>&) { return WEXA::CmdOutput{}; });
    // This Swap lasts until the test ends; the earlier one sits in its own block, so the two are
    // not nested.
    EXPECT_EQ(WEXA::iCountNicActive(), 0);
}

TEST(InspectParse, InterfaceLines) {
    struct Case {
        wxString line;
        bool hit;
        wxString name;
    } cases[] = {
        {"  interface: en0", true, "en0"},   {"  interface: utun3", true, "utun3"},
        {"  interface:", true, ""},  // shorter than 13 characters
        {"  interface: ", true, ""}, // exactly 13
        {"destination: default", false, ""}, {"    gateway: 10.0.0.1", false, ""},
    };
    for (const auto& c : cases) {
        // A hit must overwrite this text even when the line carries no name, so the two short
        // cases would show a name left over from the caller.
        wxString name = "unchanged";
        EXPECT_EQ(WEXA::parse_interface_line(c.line, name), c.hit) << c.line;
        // The name starts after 13 characters, two blanks plus "interface:" plus one blank. It is
        // compared on a hit only; what a miss leaves in it is not fixed by this test.
        if (c.hit) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }
}

TEST(InspectParse, RouteLookupLastInterfaceWinsAndMissingKeepsEarlier) {
    WEXA::gCommon com;
    const std::string r4 = std::string("route -n get ") + VELMAR_ROUTE4_TARGET;
    const std::string r6 = std::string("route -n get -inet6 ") + VELMAR_ROUTE6_TARGET;
    ScriptedRunner script;
    // The key has to equal the words of the command joined by single blanks. Two interface lines
    // are given so that the first, bogus0, must lose to the second.
    script.answers[r4] =
        out({"   route to: x", "  interface: bogus0", "  interface: lo", "flags: <UP>"});
    script.answers[r6] = out({"   route to: y"}, "route: writing to routing socket: not in table");
    // Odd starting values: the IPv4 pair has to be replaced and the IPv6 pair kept, because the
    // IPv6 answer holds no interface line.
    com.szNicName_v4 = "old4";
    com.iIfIndex_v4 = 77;
    com.szNicName_v6 = "old6";
    com.iIfIndex_v6 = 78;
    TraceCapture trace;
    {
        // Passed by reference, since Swap takes the runner by value: a copy would record the
        // commands in its own list and script.asked would stay empty here.
        Swap s(std::ref(script));
        WEXA::vGetNicName(com);
    }
    EXPECT_EQ(com.szNicName_v4, "lo");
    // On Linux the loopback interface has index 1, so the index can be checked without knowing the
    // machine's other interfaces.
    EXPECT_EQ(com.iIfIndex_v4, 1);
    EXPECT_EQ(com.szNicName_v6, "old6");
    EXPECT_EQ(com.iIfIndex_v6, 78);
    // Output lines are joined with nothing between them, hence "x  interface:" where the blanks
    // belong to the second line. The written form differs in the tab that follows each line feed.
    EXPECT_TRUE(
        trace.has("4in:   route to: x  interface: bogus0  interface: loflags: <UP>\n4err:\n6in:"
                  "   route to: y\n6err:route: writing to routing socket: not in table"));
    EXPECT_TRUE(trace.hasWritten(
        "4in:   route to: x  interface: bogus0  interface: loflags: <UP>\n\t4err:\n\t6in:"
        "   route to: y\n\t6err:route: writing to routing socket: not in table"));
    // The lookups go to our stand-in as words, the target one word each.
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[0], r4);
    EXPECT_EQ(script.asked[1], r6);
}

TEST(InspectParse, LinkRateLines) {
    struct Case {
        wxString line;
        std::optional<uint32_t> kbps;
    } cases[] = {
        {"\tlink rate: 1.00 Gbps", 1000000},
        {"\tlink rate: 100 Mbps", 100000},
        {"\tlink rate: 54 Kbps", 54},
        {"\tlink rate: 2.50 Gbps", 2000000}, // fraction dropped before scaling
        {"\tlink rate: 866.67 Mbps", 866000},
        {"\tdownlink rate: 300.00 Mbps", 300000}, // label only ends in "link rate:"
        {"\tlink rate: 1.00 Gbps (max)", std::nullopt},
        {"\tlink rate:  1.00 Gbps", std::nullopt}, // two blanks: five pieces
        {"\tlink rate: 10 bps", std::nullopt},
        {"\tlink speed: 1 Gbps", std::nullopt},
        {"\tlink rate: 99999 Gbps", UINT32_MAX}, // saturates, never wraps
        {"\tlink rate: -5 Mbps", 0u},
    };
    // Rates come out in kbps with the fraction cut first: 866.67 Mbps becomes 866 and then 866 *
    // 1000 = 866000. 99999 Gbps would be 99,999,000,000, more than 32 bits hold, and gives
    // UINT32_MAX. A negative figure is still a hit, with the value 0.
    for (const auto& c : cases) {
        uint32_t v = 12345;
        const bool hit = WEXA::parse_link_rate_line(c.line, v);
        EXPECT_EQ(hit, c.kbps.has_value()) << c.line;
        // This asks whether a value is expected, not whether it is nonzero, so the expected 0 of
        // the "-5 Mbps" case is compared too.
        if (c.kbps) {
            EXPECT_EQ(v, *c.kbps) << c.line;
        }
    }
}

TEST(InspectParse, MtuLines) {
    uint32_t v = 7;
    EXPECT_TRUE(WEXA::parse_mtu_line("en0: flags=8863<UP,BROADCAST> mtu 1500 index 6", v));
    EXPECT_EQ(v, 1500u);
    // Set back to a value no line contains, so that the check after the two misses shows that
    // neither wrote to it.
    v = 7;
    EXPECT_FALSE(WEXA::parse_mtu_line("en0: flags=8863<UP> mtu", v)); // nothing after "mtu"
    EXPECT_FALSE(WEXA::parse_mtu_line("\tmtu:1500", v));
    EXPECT_EQ(v, 7u);
}

TEST(InspectParse, LinkRateCollectorSkipsEmptyNameAndLastLineWins) {
    WEXA::gCommon com;
    ScriptedRunner script;
    // Both parsers run over the same output. 100 Mbps is stored as 100000, then replaced by
    // 1000000 from the downlink line; the "(max)" line does not parse and so cannot replace it.
    // The error text is traced although figures were found.
    script.answers["ifconfig -v en0"] =
        out({"en0: flags=8863<UP> mtu 1500 index 6", "\tlink rate: 100 Mbps",
             "\tdownlink rate: 1.00 Gbps", "\tlink rate: 1.00 Gbps (max)"},
            "oops");
    com.szNicName_v4 = "en0";
    // An empty name must cause no command at all: without a name the call would be a plain
    // "ifconfig -v". The IPv6 figures therefore keep 555 and 556, and one command is recorded.
    com.szNicName_v6 = "";
    com.gdwSpeed_v4 = 0;
    com.gdwMTU_v4 = 0;
    com.gdwSpeed_v6 = 555;
    com.gdwMTU_v6 = 556;
    TraceCapture trace;
    {
        Swap s(std::ref(script));
        WEXA::vGetNicLinkRate(com);
    }
    EXPECT_EQ(com.gdwSpeed_v4, 1000000u);
    EXPECT_EQ(com.gdwMTU_v4, 1500u);
    EXPECT_EQ(com.gdwSpeed_v6, 555u);
    EXPECT_EQ(com.gdwMTU_v6, 556u);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_TRUE(trace.has("[vGetNicLinkRate]4Erorr:oops"));
    EXPECT_TRUE(trace.has("[vGetNicLinkRate]gdwSpeed_v4:1000000"));
}

TEST(InspectParse, PingSummaryLines) {
    struct Case {
        wxString line;
        bool hit;
        int64_t mn;
        float avg;
        int64_t mx;
        const char* text;
    } cases[] = {
        {"round-trip min/avg/max/stddev = 10.8/12.4/15.9/2.0 ms", true, 10, 12.0f, 15, "10,12,15"},
        {"round-trip min/avg/max/stddev = 0.512/0.734/0.998/0.1 ms", true, 0, 0.0f, 0, "0,0,0"},
        {"round-trip min/avg/max/stddev = x/ -7/+9/1 ms", true, 0, -7.0f, 9, "0,-7,9"},
        {"round-trip a = b = 1/2/3/4", false, 0, 0, 0, ""},
        {"round-trip min/avg/max = 1/2/3 ms", false, 0, 0, 0, ""},
        {"rtt min/avg/max/mdev = 1/2/3/4 ms", false, 0, 0, 0, ""},
        {"6 packets transmitted, 6 packets received, 0.0% packet loss", false, 0, 0, 0, ""},
    };
    // A summary needs the "round-trip" label, a single "=" and four figures. Each figure is cut to
    // a whole number, the average too although it is a float: 10.8/12.4/15.9 gives 10, 12 and 15.
    // Text that is no number reads as 0, while signs and a leading blank are accepted.
    for (const auto& c : cases) {
        const auto f = WEXA::parse_ping_summary(c.line);
        ASSERT_EQ(f.has_value(), c.hit) << c.line;
        if (f) {
            EXPECT_EQ(f->lMin, c.mn);
            EXPECT_EQ(f->fAvg, c.avg);
            EXPECT_EQ(f->lMax, c.mx);
            EXPECT_EQ(f->szResult, c.text);
        }
    }
}

TEST(InspectParse, PingCollectorsFillOnlyFromASummary) {
    WEXA::gCommon com;
    // Sets the starting figures that the IPv6 checks below expect to find untouched.
    inspect_test::reset_icmp(com);
    com.szFtp1ServerIPv4 = "198.18.60.2";
    com.szFtp1ServerIPv6 = "fd18:60::2";
    ScriptedRunner script;
    script.answers["ping -c 6 -i 0.1 -t 4 198.18.60.2"] =
        out({"PING 198.18.60.2 (198.18.60.2): 56 data bytes", "",
             "round-trip min/avg/max/stddev = 10.8/12.4/15.9/2.0 ms"});
    // The command runs and prints a line, but no summary; neither that line nor the error text may
    // mark the run as finished.
    script.answers["ping6 -c 6 -i 0.1 fd18:60::2"] =
        out({"6 packets transmitted, 0 packets received, 100.0% packet loss"},
            "ping6: sendmsg: No route");
    TraceCapture trace;
    {
        Swap s(std::ref(script));
        WEXA::run_icmp_v4(com);
        WEXA::run_icmp_v6(com);
    }
    const auto& i = com.gICMPinfo;
    EXPECT_EQ(i.lICMP4MinRTT, 10);
    EXPECT_EQ(i.fICMP4AvgRTT, 12.0f);
    EXPECT_EQ(i.lICMP4MaxRTT, 15);
    EXPECT_EQ(i.szICMP4Result, "10,12,15");
    EXPECT_TRUE(i.bICMP4Finish);
    // From here on the IPv6 values are the starting ones, since only a parsed summary writes to
    // them.
    EXPECT_EQ(i.lICMP6MinRTT, 1000000);
    EXPECT_EQ(i.fICMP6AvgRTT, -1.0f);
    EXPECT_EQ(i.lICMP6MaxRTT, -1);
    EXPECT_EQ(i.szICMP6Result, "0,0,0");
    EXPECT_FALSE(i.bICMP6Finish);
    EXPECT_TRUE(trace.has("RTT4:10,12,15"));
    EXPECT_TRUE(trace.has("gpCom->gICMPinfo.bICMP4Finish = true"));
    EXPECT_TRUE(trace.has("[run_icmp_v6]6Erorr:ping6: sendmsg: No route"));
}

TEST(InspectParse, PowerFromPmset) {
    // Builds battery output around one percentage word; the word follows a tab, as in the literal
    // battery lines of the table.
    auto bat = [](const char* word) {
        return std::vector<wxString>{"Now drawing from 'Battery Power'",
                                     wxString(" -InternalBattery-0 (id=4653155)\t") + word +
                                         " discharging; 4:12 remaining present: true"};
    };
    struct Case {
        std::vector<wxString> lines;
        const char* power;
    } cases[] = {
        {{"Now drawing from 'AC Power'", " -InternalBattery-0 (id=1)\t100%; charged;"}, "1,8"},
        {{"Now drawing from 'AC Power'"}, "1,8"},
        {bat("67%;"), "0,1"},
        {bat("66%;"), "0,0"},
        {bat("33%;"), "0,0"},
        {bat("32%;"), "0,2"},
        {bat("5%;"), "0,2"},
        {bat("4%;"), "0,4"},
        {bat("85%;"), "0,1"},
        {bat("%;"), "0,4"},
        {{"Now drawing from 'Battery Power'", " -InternalBattery-0 (no percentage)"}, "0,4"},
        {{"Now drawing from 'Battery Power'", "Now drawing from 'AC Power'", " 10%;"}, "1,8"},
        {{"Now drawing from 'UPS Power'"}, "255,255"},
        {{}, "255,255"},
    };
    // On battery the second figure depends on the percentage: 67 and up gives 1, 33 to 66 gives 0,
    // 5 to 32 gives 2, and below 5 gives 4. A missing percentage, or a "%" without digits, also
    // gives 4. An AC line decides the result even after a battery line, and a source that is
    // neither gives 255,255.
    for (const auto& c : cases) {
        EXPECT_EQ(WEXA::power_from_pmset(c.lines, ""), c.power)
            << (c.lines.empty() ? "" : c.lines.back());
    }
    TraceCapture trace;
    // The result is dropped because only the trace matters here: the error text must be reported
    // even when there are no lines.
    WEXA::power_from_pmset({}, "pmset: boom");
    EXPECT_TRUE(trace.has("[vGetBattery]Error:pmset: boom"));
}

TEST(InspectParse, LocalAddressText) {
    struct Case {
        std::vector<wxString> v4, v6;
        const char* text;
        const char* first4;
        const char* first6;
    } cases[] = {
        {{"198.18.60.1"}, {"fd18:60::1"}, "198.18.60.1,fd18:60::1", "198.18.60.1", "fd18:60::1"},
        {{"10.0.0.1", "10.0.0.2"}, {}, "10.0.0.1", "10.0.0.1", ""},
        {{}, {"fd18::1", "fe80::1"}, "fd18::1", "", "fd18::1"},
        {{}, {}, "169.254.0.1", "", ""},
    };
    for (const auto& c : cases) {
        wxString f4, f6;
        EXPECT_EQ(WEXA::local_ip_text(c.v4, c.v6, f4, f6), c.text);
        EXPECT_EQ(f4, c.first4);
        EXPECT_EQ(f6, c.first6);
    }
}

TEST(InspectParse, IpHlpInfoJoinsTrimmedTexts) {
    WEXA::gCommon com;
    com.szLocalIPv4 = "  10.0.0.2  ";
    com.szLocalIPv6 = "";
    com.User_localip = "";
    WEXA::vGetIpHlpInfo(com);
    EXPECT_EQ(com.User_localip, "10.0.0.2");
    // The stored address itself is trimmed, not just the copy that goes into the joined text.
    EXPECT_EQ(com.szLocalIPv4, "10.0.0.2");

    // With no address at all, a text that is already there survives; the fallback is used only
    // when the text is empty too, as the next step shows.
    com.szLocalIPv4 = "";
    com.szLocalIPv6 = "";
    com.User_localip = "earlier";
    WEXA::vGetIpHlpInfo(com);
    EXPECT_EQ(com.User_localip, "earlier");

    com.User_localip = "";
    TraceCapture trace;
    WEXA::vGetIpHlpInfo(com);
    EXPECT_EQ(com.User_localip, "169.254.0.1");
    EXPECT_TRUE(trace.has("LocalIP:169.254.0.1"));

    // A real address replaces the joined text even though the fallback is already in it, so "keep
    // the earlier text" holds only while both addresses are empty.
    com.szLocalIPv4 = "1.2.3.4";
    com.szLocalIPv6 = " fd::9";
    WEXA::vGetIpHlpInfo(com);
    EXPECT_EQ(com.User_localip, "1.2.3.4,fd::9");
}

TEST(InspectSys, ProcessorLoadFromTwoSamples) {
    WEXA::gCommon com;
    // Passing the current runner back in leaves commands as they were and replaces only the root
    // that system files are read from.
    Swap s(WEXA::command_runner(), fixture("desk"));
    std::vector<WEXA::CpuLoadingInfo> st, fin;
    // This call must come before any sample: it sets the processor count and sizes both arrays to
    // match.
    WEXA::start_compute_cpu_loading(com, st, fin);
    EXPECT_EQ(com.ucCpuCount, 2);
    // Fatal checks, because the elements are indexed below and a short array would be read past
    // its end.
    ASSERT_EQ(st.size(), 2u);
    ASSERT_EQ(fin.size(), 2u);

    WEXA::CpuLoadingInfo total;
    // The tag picks the array to fill: "start" writes st and leaves fin at zero, while the totals
    // go to the third argument. Of the 150 system ticks, 100 belong to the first processor.
    WEXA::get_cpu_sample(st, fin, &total, "start");
    EXPECT_EQ(total.lSystemTicks, 150);
    EXPECT_EQ(total.lUserTicks, 35);
    EXPECT_EQ(total.lIdleTicks, 1850);
    EXPECT_EQ(st[0].lSystemTicks, 100);
    EXPECT_EQ(st[0].lUserTicks, 15);
    EXPECT_EQ(st[1].lIdleTicks, 950);
    EXPECT_EQ(fin[0].lSystemTicks, 0);

    // Capitals or another tag change no array but still give the totals.
    WEXA::CpuLoadingInfo other;
    // The tag is compared with its case, so this call must leave fin alone; the lower-case call
    // that follows fills it.
    WEXA::get_cpu_sample(st, fin, &other, "FINISH");
    EXPECT_EQ(other.lIdleTicks, 1850);
    EXPECT_EQ(fin[1].lIdleTicks, 0);
    WEXA::get_cpu_sample(st, fin, &other, "finish");
    EXPECT_EQ(fin[1].lIdleTicks, 950);

    // More processors reported than the arrays hold: nothing past the end.
    std::vector<WEXA::CpuLoadingInfo> small(1), none;
    WEXA::get_cpu_sample(small, none, &other, "start");
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].lSystemTicks, 100);
}

TEST(InspectSys, PassLoadIsTheDifferenceOfStartAndFinish) {
    WEXA::gCommon com;
    std::vector<WEXA::CpuLoadingInfo> st, fin;
    WEXA::CpuLoadingInfo a, b;
    {
        Swap s(WEXA::command_runner(), fixture("desk"));
        WEXA::start_compute_cpu_loading(com, st, fin);
        WEXA::get_cpu_sample(st, fin, &a, "start");
    }
    {
        Swap s(WEXA::command_runner(), fixture("desk_later"));
        // The arrays are not set up again between the two roots: a second
        // start_compute_cpu_loading could lose the start figures that the differences need.
        WEXA::get_cpu_sample(st, fin, &b, "finish");
    }
    // Ticks are running counters, so only differences mean load. The totals agree with the
    // processors below: user 100 + 20 = 120 and idle 60 + 40 = 100.
    EXPECT_EQ(b.lSystemTicks - a.lSystemTicks, 40);
    EXPECT_EQ(b.lUserTicks - a.lUserTicks, 120);
    EXPECT_EQ(b.lIdleTicks - a.lIdleTicks, 100);
    // Per processor: cpu0 was busy (30 system, 100 user, 60 idle), cpu1 less.
    EXPECT_EQ(fin[0].lSystemTicks - st[0].lSystemTicks, 30);
    EXPECT_EQ(fin[0].lUserTicks - st[0].lUserTicks, 100);
    EXPECT_EQ(fin[0].lIdleTicks - st[0].lIdleTicks, 60);
    EXPECT_EQ(fin[1].lUserTicks - st[1].lUserTicks, 20);
    EXPECT_EQ(fin[1].lIdleTicks - st[1].lIdleTicks, 40);
}

TEST(InspectSys, ProcessorCountZeroWhenTicksUnreadable) {
    WEXA::gCommon com;
    Swap s(WEXA::command_runner(), fixture("laptop")); // no /proc/stat there
    // Sized to 3 on purpose: with no readable ticks the setup has to shrink the start array to
    // match the count of 0.
    std::vector<WEXA::CpuLoadingInfo> st(3), fin(3);
    WEXA::start_compute_cpu_loading(com, st, fin);
    EXPECT_EQ(com.ucCpuCount, 0);
    EXPECT_TRUE(st.empty());
    // Nonzero beforehand, so the zeros below prove that the totals are written even when nothing
    // can be read.
    WEXA::CpuLoadingInfo t{1, 2, 3};
    WEXA::get_cpu_sample(st, fin, &t, "start");
    EXPECT_EQ(t.lSystemTicks, 0);
    EXPECT_EQ(t.lIdleTicks, 0);
}

TEST(InspectSys, MemoryFiguresFromPageCounts) {
    WEXA::gCommon com;
    // The fixture holds page counts, so the expected MiB figures are right for one page size only.
    if (WEXA::PLATFORM::page_size() != 4096) {
        GTEST_SKIP() << "fixture figures assume 4 KiB pages";
    }
    {
        Swap s(WEXA::command_runner(), fixture("desk"));
        WEXA::vGetMemInfo(com);
    }
    // 1,500,000 free pages of 4096 bytes: the byte count exceeds 32 bits.
    EXPECT_EQ(com.iMemFree, 5859);
    EXPECT_EQ(com.iMemTotal, 15625);
    {
        Swap s(WEXA::command_runner(), fixture("laptop")); // no meminfo
        WEXA::vGetMemInfo(com);
    }
    // Unreadable memory facts overwrite the earlier figures with 0, unlike the route lookup, which
    // keeps what it had.
    EXPECT_EQ(com.iMemFree, 0);
    EXPECT_EQ(com.iMemTotal, 0);
}

TEST(InspectSys, OsTextKernelAndProcessor) {
    WEXA::gCommon com;
    ScriptedRunner script;
    // The name ends in a blank and the version starts with one. The final text has a single blank
    // between them, while the trace shows both as they were printed.
    script.answers["sw_vers -productName"] = out({"Debian GNU/Linux "});
    script.answers["sw_vers -productVersion"] = out({" 12"}, "note");
    TraceCapture trace;
    {
        Swap s(std::ref(script), fixture("desk"));
        WEXA::vGetOSInfo(com);
        WEXA::vGetCPUName(com);
    }
    EXPECT_EQ(com.User_os, "Debian GNU/Linux 12(Linux 6.1.0-13-amd64)");
    EXPECT_EQ(com.CPU, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    EXPECT_TRUE(trace.has(
        "[vGetOSInfo] ProductName:Debian GNU/Linux \nerrName:\nProductVer: 12\nerrVer:note"));
    EXPECT_TRUE(trace.hasWritten("[vGetOSInfo] ProductName:Debian GNU/Linux \n\terrName:\n\t"
                                 "ProductVer: 12\n\terrVer:note"));
    EXPECT_TRUE(trace.has("[szgetKernelInfo] osrelease:6.1.0-13-amd64"));
    EXPECT_TRUE(trace.has("[szgetKernelInfo] ostype:Linux"));
    EXPECT_TRUE(trace.has("[vGetCPUName] cputype:Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"));

    // Commands that print nothing and no kernel facts: the frame remains.
    Swap s([](const std::vector<std::string>&) { return WEXA::CmdOutput{}; }, fixture("laptop"));
    WEXA::vGetOSInfo(com);
    WEXA::vGetCPUName(com);
    // The fixed parts are the blank between name and version, the brackets, and the blank between
    // kernel type and release; with all four texts empty just these are left.
    EXPECT_EQ(com.User_os, " ( )");
    EXPECT_EQ(com.CPU, "");
}

TEST(InspectSys, NetshCodesAndPlaceholders) {
    WEXA::gCommon com;
    ScriptedRunner script;
    script.answers["netsh int tcp show global"] =
        out({"TCP Global Parameters", "", "Receive-Side Scaling State          : enabled",
             "Chimney Offload State               : disabled",
             "Receive Window Auto-Tuning Level    : normal",
             "Add-On Congestion Control Provider  : ctcp", "NetDMA State : odd",
             "RFC 1323 Timestamps                 : disabled", "a : b : c"});
    {
        Swap s(std::ref(script));
        WEXA::vGetNetshState(com);
    }
    EXPECT_EQ(com.szNetshState, "1,0,3,1,2,-1,0");
    Swap s([](const std::vector<std::string>&) { return WEXA::CmdOutput{}; });
    WEXA::vGetNetshState(com);
    // The text is built anew on each call: without output all seven places read -1 and nothing of
    // the earlier codes remains.
    EXPECT_EQ(com.szNetshState, "-1,-1,-1,-1,-1,-1,-1");
    WEXA::vGetRegistryInfo(com);
    EXPECT_EQ(com.gRegistryInfo.szText[5], "null");
    EXPECT_EQ(com.gRegistryInfo.szText[6], "-1");
}

TEST(InspectSys, MemoryAndDiskThreadBody) {
    WEXA::gCommon com;
    TraceCapture trace;
    {
        Swap s(WEXA::command_runner(), fixture("desk"));
        WEXA::vGetSystemInfo(com);
    }
    const float gib = com.SystemDriveFreeSpace;
    // Converting to an integer and back changes nothing only if there is no fraction.
    EXPECT_EQ(gib, static_cast<float>(static_cast<uint64_t>(gib))); // whole GiB
    // The free space is that of the running machine and is read a second time here, so it may have
    // moved across a GiB boundary in between; hence the tolerance of one.
    EXPECT_NEAR(gib, static_cast<float>(WEXA::userAvailableFreeSpace() >> 30), 1.0f);
    EXPECT_TRUE(trace.has(
        wxString::Format("SystemDriveFreeSpace = %.2f", static_cast<double>(gib)).utf8_string()));
    EXPECT_TRUE(trace.has("Finish GetSystem info."));
}

TEST(InspectSys, FreeSpaceOfMissingVolumeIsZero) {
    // A path that does not exist and a null path both give 0 rather than an error, so a caller
    // cannot tell them from a full volume.
    EXPECT_EQ(WEXA::free_space_gib("/nonexistent/velmar"), 0.0f);
    EXPECT_EQ(WEXA::free_space_gib(nullptr), 0.0f);
    EXPECT_GE(WEXA::free_space_gib("/"), 0.0f);
    // Whole GiB, the remainder dropped.
    EXPECT_EQ(WEXA::free_gib(1900000000ull / 4096, 4096), 1.0f);
    EXPECT_EQ(WEXA::free_gib((1ull << 29) / 4096, 4096), 0.0f);
    // 20 TiB of 4 KiB blocks: more blocks than 32 bits hold, used whole.
    EXPECT_EQ(WEXA::free_gib((20ull << 40) / 4096, 4096), 20480.0f);
}

} // namespace
