// Whole passes through the pass driver against the scripted server, whose
// sessions flood the client with a reply it answers and read none of the
// answers: every session, or only the first while the others are served.
// The flooded sessions end as with a broken server, the others go on, and
// the result is what the bytes moved give; the pass's trace and memory stay
// bounded. The server in a namespace of its own, on a link shaped to
// 100 Mbit/s, so that the served sessions' seconds hold on a loaded machine.
#include "support/netns.h"
#include "support/process.h"
#include "support/resident_peak.h"
#include "support/trace_capture.h"

#include "gCommon.h"
#include "measure/ftp_pass.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kIndex = 36;

vtest::NetnsPair* gNet = nullptr;

std::string NsName(char side) {
    return vtest::RunName(std::string("vfld") + side);
}

class FloodEnv : public ::testing::Environment {
public:
    void SetUp() override {
        gNet = new vtest::NetnsPair(NsName('a'), NsName('b'), kIndex, "100mbit");
        ASSERT_TRUE(gNet->ok());
        ASSERT_TRUE(gNet->enter_a());
    }
    void TearDown() override {
        gNet->leave_a();
        delete gNet;
    }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new FloodEnv);

struct Case {
    const char* name;
    std::vector<std::string> args;
    uint8_t result;
    int broken; // sessions ended for a server that takes no commands
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FtpFloodPass : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(FtpFloodPass, OthersGoOnAndTheTraceStaysBounded) {
    const Case c = GetParam();
    vtest::TempDir dir;
    std::vector<std::string> argv = vtest::NetnsPair::in_ns(
        NsName('b'), {"python3", vtest::SourceDir() + "/tests/rig/ftp/scripted_ftpd.py", "--bind",
                      gNet->b4(), "--port", "21", "--portfile", dir.path + "/port", "--log",
                      dir.path + "/log", "--scenario"});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    vtest::Child server(argv);
    ASSERT_TRUE(vtest::WaitFor([&] { return !vtest::ReadFile(dir.path + "/port").empty(); },
                               vtest::kReadyBound))
        << "the scripted FTP server wrote no port file";

    WEXA::gCommon com;
    auto& p = com.gFtpPara;
    p.url = gNet->b4();
    p.uid = "tester";
    p.pwd = "secret";
    p.szTestMode = "DL";
    p.szIPVersion = "v4";
    p.lDLBufferSize = p.lULBufferSize = 65536;
    p.dl_session = p.ul_session = 3;
    p.dl_path = "/test_8192m.zip";
    p.dl_duration = p.ul_duration = 3;
    p.Test_upbound = 1e9;
    com.AutoTest = false;
    com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex(gNet->dev_a().c_str()));
    WEXA::FtpHooks hooks;
    vtest::TraceCapture traces{vtest::TraceCapture::kSinkOnly};
    hooks.trace = traces.sink();
    const vtest::ResidentPeak peak;
    const uint8_t result = WEXA::RunFtpPass(com, hooks);
    const uint64_t rise_kb = peak.rise_kb();
    const std::size_t lines = traces.lines().size();
    std::printf("%s: result %d, %zu trace lines, resident +%llu kB, %.0f kbit/s\n", c.name,
                static_cast<int>(result), lines, static_cast<unsigned long long>(rise_kb),
                com.gFtpMeasure.dDLAvgSpeed);
    // The whole trace when it is short enough to read.
    const std::string shown = lines < 2000 ? traces.all() : std::to_string(lines) + " trace lines";
    EXPECT_EQ(result, c.result) << shown;
    EXPECT_EQ(traces.count(" commands not taken by the server, closing the session"), c.broken)
        << shown;
    EXPECT_LT(lines, 1000u);
    EXPECT_LT(rise_kb, 200u * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpFloodPass,
    ::testing::Values(Case{"every_session", {"flood_331_noread"}, 4, 3},
                      Case{"first_session", {"flood_331_noread", "--only-first"}, 0, 1}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
