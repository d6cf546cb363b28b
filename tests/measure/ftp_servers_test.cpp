// One whole pass through the pass driver against each of the rig's FTP
// servers, over both families and in both directions, on a link shaped to
// 100 Mbit/s: the pass must complete and read near the shaped rate. The
// bench measures how near; here the bound is loose, so that it holds on a
// loaded machine.
#include "support/ftpd.h"
#include "support/login_rule.h"
#include "support/login_watch.h"

#include "gCommon.h"
#include "measure/ftp_pass.h"
#include "measure/ftp_session.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

namespace {

constexpr int kIndex = 33;
constexpr double kShapedKbps = 100000.0;
// Test seconds of each pass: the two warm-up ticks and a slow login leave
// room for one more rejected second before the fail time ends the pass.
constexpr uint64_t kSeconds = 4;

vtest::NetnsPair* gNet = nullptr;

// Per-run names: two suites running at once never share a namespace, and
// the link's set-up sweeps those of runs that are gone.
std::string NsName(char side) {
    return vtest::RunName(std::string("vsrv") + side);
}

class ServersEnv : public ::testing::Environment {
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

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ServersEnv);

bool Listening(const std::string& ns) {
    return !vtest::OutputLines("ip netns exec " + ns + " ss -Hltn 'sport = :21'").empty();
}

struct Case {
    const char* mode;
    const char* family;
    int64_t sessions;
};

// One pass from a settings record of its own; the trace kept for a
// failure's message.
struct ServerPass {
    explicit ServerPass(const Case& c) {
        auto& p = com.gFtpPara;
        p.url = std::string(c.family) == "v4" ? gNet->b4() : gNet->b6();
        p.uid = vtest::RigFtpd::user;
        p.pwd = vtest::RigFtpd::password;
        p.szTestMode = c.mode;
        p.szIPVersion = c.family;
        p.lDLBufferSize = p.lULBufferSize = 65536;
        p.dl_session = p.ul_session = c.sessions;
        p.dl_path = "/test_8192m.zip";
        p.dl_duration = p.ul_duration = kSeconds;
        p.Test_upbound = 1e9;
        com.AutoTest = false;
        com.iIfIndexInUse = static_cast<int32_t>(if_nametoindex(gNet->dev_a().c_str()));
        hooks.trace = [this](const wxString& s) {
            login.see(s);
            std::lock_guard<std::mutex> l(m);
            lines += s.utf8_string() + "\n";
        };
    }
    // What the pass's own record tells the login rule.
    vtest::LoginTry Told(unsigned result, bool dl, int64_t sessions) const {
        return {result,
                dl,
                static_cast<std::size_t>(sessions),
                login.LoginsOpenAtStop().size(),
                login.Greeted(),
                login.StopWall()};
    }
    vtest::LoginWatch login;
    WEXA::gCommon com;
    WEXA::FtpHooks hooks;
    std::mutex m;
    std::string lines;
};

// Test names carry the server's name (ctest runs one server each).
std::string ParamName(const ::testing::TestParamInfo<std::string>& p) {
    return p.param;
}

int CountList(const wxString& list) {
    return list.empty() ? 0 : vtest::Count(list.utf8_string(), ",") + 1;
}

} // namespace

class FtpServerPass : public ::testing::TestWithParam<std::string> {};

TEST_P(FtpServerPass, EveryFamilyAndDirection) {
    std::string kind = GetParam();
    std::replace(kind.begin(), kind.end(), '_', '-');
    vtest::RigFtpd ftp(kind, NsName('b'));
    ASSERT_TRUE(ftp.prepared);
    ASSERT_TRUE(vtest::WaitFor([] { return Listening(NsName('b')); }, 10s));

    const Case cases[] = {{"DL", "v4", 3}, {"UL", "v4", 1}, {"DL", "v6", 3}, {"UL", "v6", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(kind + " " + c.mode + " " + c.family);
        const bool dl = std::string(c.mode) == "DL";
        // A login that a loaded machine's server held (pure-ftpd's slow
        // password hashing, a session held before its greeting or the user
        // name) can outlast the pass; the rule gives that cause, and only
        // that one, another try, and holds the program's part to time.
        std::unique_ptr<ServerPass> pass;
        uint8_t result = 0;
        vtest::LoginTries tries(kind, NsName('a'), gNet->dev_a(),
                                [&ftp] { return ftp.Sessions(); });
        const vtest::LoginVerdict v = tries.Run([&](int) {
            pass = std::make_unique<ServerPass>(c);
            result = WEXA::RunFtpPass(pass->com, pass->hooks);
            return pass->Told(result, dl, c.sessions);
        });
        ASSERT_TRUE(v.ok()) << v.why << "\n" << (pass ? pass->lines : std::string());
        if (v.kind == vtest::LoginVerdict::Kind::held && result != 0) {
            // No session logged in: there are no figures to check.
            continue;
        }
        ASSERT_EQ(result, 0) << pass->lines;
        const auto& fm = pass->com.gFtpMeasure;
        const double avg = dl ? fm.dDLAvgSpeed : fm.dULAvgSpeed;
        const double nic = dl ? fm.DL_NIC_speed : fm.UL_NIC_speed;
        EXPECT_GT(avg, kShapedKbps * 0.6);
        EXPECT_LT(avg, kShapedKbps * 1.05);
        // Every accepted second had at most 5 % more than the interface.
        EXPECT_LE(avg, nic * 1.05);
        EXPECT_GE(CountList(dl ? fm.DL_FTP_speed_interval : fm.UL_FTP_speed_interval),
                  static_cast<int>(kSeconds));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerPass,
                         ::testing::Values("vsftpd", "proftpd", "pure_ftpd"), ParamName);
