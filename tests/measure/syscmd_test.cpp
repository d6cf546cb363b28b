// The command runner and our stand-in for the macOS commands, against
// fixture trees (in-process and as the built program).
#include "inspect_test_util.h"
#include "platform/cmdrun.h"
#include "platform/syscmd.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

using namespace inspect_test;
namespace P = WEXA::PLATFORM;

namespace {

// Result of one in-process call. The two streams stay apart so that a test can tell a refusal,
// which writes only to err, from real output.
struct Ran {
    int rc;
    std::string out, err;
};

// Runs a command inside the test process: the first word of args picks the command, and root is
// the tree it reads in place of the machine's own. The string streams catch what the command
// writes, so no child process or pipe is involved.
Ran stand_in(const std::vector<std::string>& args, const std::string& root) {
    std::ostringstream o, e;
    const int rc = P::syscmd_dispatch(args, root, o, e);
    return {rc, o.str(), e.str()};
}

// The WEXA parsers take wxString lines, so the raw text is split first and decoded line by line.
// Empty text gives an empty vector, not one blank line.
std::vector<wxString> wlines(const std::string& s) {
    std::vector<wxString> v;
    for (const auto& l : P::split_lines(s)) {
        v.push_back(wxString::FromUTF8(l));
    }
    return v;
}

// The built program reading a fixture tree, as the collectors' runner.
WEXA::CommandRunner program_at(const std::string& root) {
    // root is captured by value because the returned runner is used after this function has ended.
    // For a tree T, the words "ifconfig -v veth0" become the program's path, "--root", T,
    // "ifconfig", "-v", "veth0".
    return [root](const std::vector<std::string>& words) {
        std::vector<std::string> argv{P::syscmd_path(), "--root", root};
        argv.insert(argv.end(), words.begin(), words.end());
        return WEXA::run_argv_output(argv);
    };
}

TEST(StandIn, IfconfigStatusFollowsUpAndCarrier) {
    const Ran r = stand_in({"ifconfig"}, fixture("desk"));
    ASSERT_EQ(r.rc, 0);
    // eth0, veth0 and wlan0 are up with carrier; eth1 is down; lo has no
    // status line, as on macOS.
    EXPECT_EQ(WEXA::count_active_lines(wlines(r.out)), 3);
    // The flags are printed in hexadecimal: 1000 for MULTICAST plus 2 for BROADCAST. UP would add
    // 1, and without it the status must be inactive.
    EXPECT_NE(r.out.find("eth1: flags=1002<BROADCAST,MULTICAST> mtu 1500\n"
                         "\tether 52:54:00:ab:cd:ef\n\tstatus: inactive\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("lo: flags=9<UP,LOOPBACK> mtu 65536\n"), std::string::npos);
    // Here npos is the pass: no status line may directly follow the header. The check above has
    // already found the header, so this one cannot pass merely because lo is missing.
    EXPECT_EQ(r.out.find("lo: flags=9<UP,LOOPBACK> mtu 65536\n\tstatus"), std::string::npos);
}

TEST(StandIn, VerboseIfconfigGivesLinkRateAndMtu) {
    struct Case {
        const char* name;
        uint32_t kbps; // 0: no link rate line
        uint32_t mtu;
    } cases[] = {
        {"eth0", 1000000, 1500},
        {"veth0", 10000000, 9000},
        {"wlan0", 2500000, 1500}, // printed in Mbps, so the exact rate survives
        {"eth1", 0, 1500},
    };
    for (const auto& c : cases) {
        const Ran r = stand_in({"ifconfig", "-v", c.name}, fixture("desk"));
        ASSERT_EQ(r.rc, 0) << c.name;
        // Zero stands for "no such line was printed". It is what eth1 expects for its rate, so a
        // rate line that wrongly appeared there would show up as a mismatch.
        uint32_t kbps = 0, mtu = 0;
        for (const auto& l : wlines(r.out)) {
            uint32_t v = 0;
            if (WEXA::parse_link_rate_line(l, v)) {
                kbps = v;
            }
            if (WEXA::parse_mtu_line(l, v)) {
                mtu = v;
            }
        }
        EXPECT_EQ(kbps, c.kbps) << c.name << "\n" << r.out;
        EXPECT_EQ(mtu, c.mtu) << c.name;
    }
}

TEST(StandIn, UnknownOrUnsafeInterfaceNamesDoNotExist) {
    // The last name is the subtle one: followed as a path it leads to eth1, which does exist, so
    // looking whether the path exists is not enough to turn it away.
    for (const char* name : {"nosuch0", "../../../etc", "..", "eth0/../eth1"}) {
        const Ran r = stand_in({"ifconfig", "-v", name}, fixture("desk"));
        EXPECT_EQ(r.rc, 1) << name;
        EXPECT_TRUE(r.out.empty()) << name;
        EXPECT_EQ(r.err, std::string("ifconfig: interface ") + name + " does not exist\n");
    }
}

TEST(StandIn, SwVersFromOsRelease) {
    EXPECT_EQ(stand_in({"sw_vers", "-productName"}, fixture("desk")).out, "Debian GNU/Linux\n");
    EXPECT_EQ(stand_in({"sw_vers", "-productVersion"}, fixture("desk")).out, "12\n");
    EXPECT_EQ(stand_in({"sw_vers", "-productName"}, fixture("laptop")).out, "Fedora Linux\n");
    EXPECT_EQ(stand_in({"sw_vers", "-productVersion"}, fixture("laptop")).out, "39\n");
    EXPECT_EQ(stand_in({"sw_vers", "-productName"}, fixture("charging")).out, "\n");
    EXPECT_NE(stand_in({"sw_vers", "-bogus"}, fixture("desk")).rc, 0);
}

TEST(StandIn, PmsetPowerSources) {
    struct Case {
        const char* tree;
        const char* first;
        const char* power;
    } cases[] = {
        {"desk", "Now drawing from 'AC Power'", "1,8"}, // no battery at all
        {"laptop", "Now drawing from 'Battery Power'", "0,1"},
        {"charging", "Now drawing from 'AC Power'", "1,8"},
    };
    for (const auto& c : cases) {
        const Ran r = stand_in({"pmset", "-g", "ps"}, fixture(c.tree));
        ASSERT_EQ(r.rc, 0);
        const auto lines = wlines(r.out);
        // Must stop the test here, since lines[0] below would read past the end of an empty
        // vector.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.first) << c.tree;
        EXPECT_EQ(WEXA::power_from_pmset(lines, wxString::FromUTF8(r.err)), c.power)
            << c.tree << r.out;
    }
    EXPECT_NE(stand_in({"pmset", "-g", "batt"}, fixture("desk")).rc, 0);
}

TEST(StandIn, PingOptionsTranslated) {
    std::vector<std::string> a;
    std::string err;
    // On macOS -t limits the whole run in seconds, while on Linux it sets the time to live, so "-t
    // 4" has to become "-w 4". The "--" ends the options, so the address cannot be read as one.
    ASSERT_TRUE(P::ping_translate({"ping", "-c", "6", "-i", "0.1", "-t", "4", "198.18.60.2"},
                                  AF_INET, a, err));
    EXPECT_EQ(a, (std::vector<std::string>{"-4", "-n", "-c", "6", "-i", "0.1", "-w", "4", "--",
                                           "198.18.60.2"}));
    // Uses the same vector again, so the comparison below also shows that no words of the first
    // translation remain. Without -t in the input, no -w is added.
    ASSERT_TRUE(
        P::ping_translate({"ping6", "-c", "6", "-i", "0.1", "fd18:60::2"}, AF_INET6, a, err));
    EXPECT_EQ(a,
              (std::vector<std::string>{"-6", "-n", "-c", "6", "-i", "0.1", "--", "fd18:60::2"}));

    // All are tried as AF_INET. Values must be numbers as a whole: "0.1 -f" is a single word here
    // and would carry an extra option if only its start were checked. The last entry has an option
    // without its value.
    const std::vector<std::vector<std::string>> bad = {
        {"ping", "-c", "6", "ftp.example"}, // names are never handed on
        {"ping", "-c", "6", "fd18::2"},     // wrong family
        {"ping", "-f", "198.18.60.2"},      // options we do not translate
        {"ping", "-c", "6;reboot", "198.18.60.2"},
        {"ping", "-i", "0.1 -f", "198.18.60.2"},
        {"ping", "-c", "6"},
        {"ping", "198.18.60.2", "198.18.60.3"},
        {"ping", "-c"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(P::ping_translate(b, AF_INET, a, err)) << b.back();
    }
}

TEST(StandIn, PingSummaryRewrittenForTheParser) {
    const std::string linux = "rtt min/avg/max/mdev = 10.812/12.400/15.900/2.000 ms";
    const std::string mac = P::ping_rewrite_line(linux);
    EXPECT_EQ(mac, "round-trip min/avg/max/stddev = 10.812/12.400/15.900/2.000 ms");
    const auto f = WEXA::parse_ping_summary(wxString(mac));
    ASSERT_TRUE(f.has_value());
    // Fractions are cut, not rounded: 10.812 gives 10 and 15.900 gives 15.
    EXPECT_EQ(f->szResult, "10,12,15");
    for (const char* other :
         {"PING 1.2.3.4 (1.2.3.4) 56(84) bytes of data.",
          "6 packets transmitted, 6 received, 0% packet loss, time 500ms", ""}) {
        EXPECT_EQ(P::ping_rewrite_line(other), other);
    }
}

TEST(StandIn, RouteOfLoopbackNamesLo) {
    // With "/" as root the answer comes from the running machine, so the test asks about loopback,
    // which does not depend on how its network is set up.
    const Ran r = stand_in({"route", "-n", "get", "127.0.0.1"}, "/");
    ASSERT_EQ(r.rc, 0) << r.err;
    wxString name;
    bool hit = false;
    for (const auto& l : wlines(r.out)) {
        // The parser stands left of the || so that it runs on each line; the other way round it
        // would be skipped after the first match.
        hit = WEXA::parse_interface_line(l, name) || hit;
    }
    EXPECT_TRUE(hit);
    EXPECT_EQ(name, "lo");
    EXPECT_NE(stand_in({"route", "-n", "get", "not-an-address"}, "/").rc, 0);
    EXPECT_NE(stand_in({"route", "-n", "get", "-inet6", "127.0.0.1"}, "/").rc, 0);
}

TEST(StandIn, ProgramThroughTheRunnerFeedsTheCollectors) {
    WEXA::gCommon com;
    Swap s(program_at(fixture("desk")), fixture("desk"));
    EXPECT_EQ(WEXA::iCountNicActive(), 3);
    com.szNicName_v4 = "veth0";
    com.szNicName_v6 = "wlan0";
    WEXA::vGetNicLinkRate(com);
    EXPECT_EQ(com.gdwSpeed_v4, 10000000u);
    EXPECT_EQ(com.gdwMTU_v4, 9000u);
    EXPECT_EQ(com.gdwSpeed_v6, 2500000u);
    EXPECT_EQ(com.gdwMTU_v6, 1500u);
    WEXA::vGetOSInfo(com);
    EXPECT_EQ(com.User_os, "Debian GNU/Linux 12(Linux 6.1.0-13-amd64)");
    WEXA::vGetBattery(com);
    EXPECT_EQ(com.Power, "1,8");
    {
        Swap l(program_at(fixture("laptop")), fixture("laptop"));
        WEXA::vGetBattery(com);
        // Power held "1,8" from the desk tree, so this value can only come from the second
        // reading.
        EXPECT_EQ(com.Power, "0,1");
    }
    // A name that holds blanks and shell syntax is one argument: no shell
    // ever sees it.
    const std::string marker = "/tmp/vins_marker_" + std::to_string(::getpid());
    // Had a shell split this at the semicolon, touch would have created the marker file. The
    // process id in its name keeps parallel runs apart.
    com.szNicName_v4 = wxString("eth0;touch ") + marker;
    com.szNicName_v6 = "";
    TraceCapture trace;
    WEXA::vGetNicLinkRate(com);
    struct stat st {};
    EXPECT_NE(::stat(marker.c_str(), &st), 0);
    EXPECT_TRUE(trace.has("[vGetNicLinkRate]4Erorr:ifconfig: interface eth0;touch " + marker +
                          " does not exist"));
}

TEST(StandIn, CalledThroughALinkNamedAfterTheCommand) {
    const std::string dir = "/tmp/vins_link_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    // The link's own name stands in for the command word. No --root is passed either, so the
    // product name is the machine's own, and the test checks only that there is one.
    const std::string link = dir + "/sw_vers";
    ASSERT_EQ(::symlink(P::syscmd_path().c_str(), link.c_str()), 0);
    const P::CmdResult r = P::run_argv({link, "-productName"});
    ::unlink(link.c_str());
    ::rmdir(dir.c_str());
    // Checked after the link and its directory are removed, so a failure here leaves neither
    // behind.
    ASSERT_TRUE(r.bStarted);
    EXPECT_EQ(r.iExitStatus, 0);
    EXPECT_FALSE(r.szOut.empty());
}

TEST(Runner, DrainsBothStreamsAndCapsThem) {
    // Fills the error pipe many times over before writing its output.
    const P::CmdResult r =
        P::run_argv({"/bin/sh", "-c", "head -c 3000000 /dev/zero >&2; echo done; exit 3"});
    ASSERT_TRUE(r.bStarted);
    EXPECT_FALSE(r.bTimedOut);
    // A reader that waited for the output stream first would hang: the shell cannot reach echo
    // while head is blocked on a full error pipe.
    EXPECT_EQ(r.szOut, "done\n");
    EXPECT_EQ(r.szErr.size(), P::kMaxOutput);
    EXPECT_TRUE(r.bTruncated);
    // The shell's own exit code, so reaching the cap did not end the child early.
    EXPECT_EQ(r.iExitStatus, 3);
}

TEST(Runner, TimeLimitEndsTheChildAndWhatItStarted) {
    const auto t0 = std::chrono::steady_clock::now();
    // The grandchild keeps the pipes open; only ending the group ends this.
    const P::CmdResult r = P::run_argv({"/bin/sh", "-c", "echo early; sleep 30 & sleep 30"},
                                       std::chrono::milliseconds(400));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.bStarted);
    EXPECT_TRUE(r.bTimedOut);
    // Text read before the limit struck is kept, not thrown away with the timeout.
    EXPECT_EQ(r.szOut, "early\n");
    // Five seconds lies well between the 400 ms limit and the 30 s sleeps, so a slow machine still
    // passes while waiting for a sleep to finish does not.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Runner, WhatCannotStartReadsAsEmpty) {
    // A missing file, a bare name and an empty argument list. The bare name shows that PATH is not
    // searched, so callers have to give a path.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/nonexistent/velmar"}, std::vector<std::string>{"ifconfig"},
          std::vector<std::string>{}}) {
        const P::CmdResult r = P::run_argv(argv);
        EXPECT_FALSE(r.bStarted);
        EXPECT_TRUE(r.szOut.empty());
    }
    const WEXA::CmdOutput o = WEXA::run_argv_output({"/nonexistent/velmar"});
    EXPECT_FALSE(o.bStarted);
    EXPECT_TRUE(o.lines.empty());
    EXPECT_EQ(o.err, "cannot start /nonexistent/velmar");
}

TEST(Runner, StandInFoundInTheBuildTreeByAbsolutePath) {
    // This test runs from the build tree, so it gets the build tree's copy.
    EXPECT_EQ(P::syscmd_path(), std::string(VELMAR_BUILD_DIR) + "/bin/velmar-syscmd");
}

TEST(Runner, LinesAndUndecodableBytes) {
    // The carriage return goes with its line end, the blank line stays, and the last line counts
    // without a newline.
    EXPECT_EQ(P::split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_TRUE(P::split_lines("").empty());
    // The doubled backslashes leave the escapes to printf, which turns \377 into the byte 0xFF,
    // never valid in UTF-8.
    const WEXA::CmdOutput o = WEXA::run_argv_output({"/bin/printf", "ok\\n\\377bad\\n"});
    ASSERT_EQ(o.lines.size(), 2u);
    EXPECT_EQ(o.lines[0], "ok");
    // One character for the undecodable byte plus the three of "bad".
    EXPECT_EQ(o.lines[1].length(), 4u); // kept, not dropped
}

} // namespace
