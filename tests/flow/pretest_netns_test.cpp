// The version check and the test-parameter exchange on port 80 with the
// built-in portal host name, once over IPv4 and once over IPv6, between two
// namespaces made here: vp-po-a-PID runs the probe, vp-po-b-PID the stand-ins.
#include "support/portal_env.h"
#include "support/process.h"
#include "velmar_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rig::NetnsPair;

namespace {

// Runs a probe program in one network namespace against portal and WHOIS servers in another, so
// that the fixed ports 80 and 43 and the built-in host name can be used. One namespace pair serves
// the whole suite, while each test has its own directory and servers. The parameter selects IPv4
// or IPv6 by what the hosts entry says, and the servers' logs then show which address was really
// used.
const std::string kA = vtest::RunName("vp-po-a");
const std::string kB = vtest::RunName("vp-po-b");
constexpr int kIndex = 61;

class PretestNamespaces : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        if (rig::running_as_root()) {
            // Created only as root; otherwise pair_ stays null and SetUp skips each test before
            // using it.
            pair_ = new NetnsPair(kA, kB, kIndex);
        }
    }
    static void TearDownTestSuite() {
        delete pair_;
        pair_ = nullptr;
    }
    void SetUp() override {
        if (!rig::running_as_root()) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        ASSERT_TRUE(pair_ != nullptr && pair_->ok());
        dir_ = rig::make_temp_dir("flow-ns");
    }
    void TearDown() override {
        // The servers are stopped first because their logs are in the directory removed below.
        portal_.stop();
        whois_.stop();
        // TearDown also runs after a skipped SetUp, when no directory was made and the path is
        // empty.
        if (!dir_.empty()) {
            rig::run_program({"rm", "-rf", dir_});
        }
    }

    rig::Json probe(const std::string& op) {
        const rig::RunResult run = rig::run_program(NetnsPair::in_ns(kA, {PRETEST_PROBE, op}), 90);
        rig::Json json;
        // Takes the last marker, so earlier output cannot be mistaken for the result; the 7 below
        // is the marker's length. Without a marker the check fails and a default-constructed
        // object is returned.
        const auto at = run.out.rfind("RESULT ");
        EXPECT_NE(at, std::string::npos) << run.out << run.err;
        if (at != std::string::npos) {
            EXPECT_TRUE(rig::parse_json(run.out.substr(at + 7), json));
        }
        return json;
    }

    static NetnsPair* pair_;
    std::string dir_;
    rig::Server portal_;
    rig::Server whois_;
};

NetnsPair* PretestNamespaces::pair_ = nullptr;

TEST_P(PretestNamespaces, A1ThenA2OnPort80WithTheBuiltInHost) {
    const bool v6 = GetParam();
    const std::string portal_addr = v6 ? pair_->b6() : pair_->b4();
    // Only the portal name follows the tested family. The WHOIS name points to the IPv4 address in
    // both runs.
    ASSERT_TRUE(pair_->hosts(
        kA, {portal_addr + " " + VELMAR_PORTAL_HOST, pair_->b4() + " whois.velmar.example"}));
    ASSERT_TRUE(rig::write_file(dir_ + "/values", "a1.setcookie=sid=ns61%3B%20path=/\n"));
    // Listens on both families every time, so a request over the wrong one is still answered and
    // then caught by the local address check.
    ASSERT_TRUE(portal_.start(NetnsPair::in_ns(
        kB, {"env", "RIG_PRETEST_VALUES=" + dir_ + "/values", rig::portal_standin_path(),
             "--listen", pair_->b4() + ":80", "--listen", "[" + pair_->b6() + "]:80", "--log",
             dir_ + "/portal.log"})));
    ASSERT_TRUE(rig::write_file(dir_ + "/whois.script", "answer=netname:%20NS-NET%0A\n"));
    ASSERT_TRUE(whois_.start(
        NetnsPair::in_ns(kB, {rig::whois_standin_path(), "--listen", pair_->b4() + ":43", "--log",
                              dir_ + "/whois.log", "--script", dir_ + "/whois.script"})));

    const rig::Json a1 = probe("a1");
    EXPECT_EQ(a1.str("screen"), "announce");
    EXPECT_EQ(a1.str("ver_server"), "3.0");
    EXPECT_EQ(a1.str("Ipv6_Enable"), "B");
    EXPECT_EQ(a1.str("isp"), "NS-NET");
    EXPECT_EQ(a1.str("cookie"), "sid=ns61");

    // A separate process from the first probe, so nothing that one held in memory reaches this
    // request; its target has no Isp pair.
    const rig::Json a2 = probe("a2");
    EXPECT_EQ(a2.str("outcome"), "parameters");
    EXPECT_EQ(a2.str("url"), "ftp.velmar.example");
    EXPECT_EQ(a2.str("err"), "0");

    const auto reqs = rig::read_request_log(dir_ + "/portal.log");
    ASSERT_EQ(reqs.size(), 2u);
    const std::string local = v6 ? "[" + pair_->b6() + "]:80" : pair_->b4() + ":80";
    for (const auto& r : reqs) {
        EXPECT_EQ(r.local, local);
        EXPECT_EQ(r.header("Host"), VELMAR_PORTAL_HOST);
    }
    EXPECT_EQ(reqs[0].target, "/app/get_testid2.aspx?APP_Platform=mac&App_ver=3.0");
    EXPECT_EQ(reqs[1].target, "/app/get_content2.aspx?App_ver=3.0&wan_ipv4=198.51.100.7"
                              "&wan_ipv6=2001:db8::7");
    const auto whois = rig::read_request_log(dir_ + "/whois.log");
    // A single query is expected, because the first answer already contains a name.
    ASSERT_EQ(whois.size(), 1u);
    EXPECT_EQ(whois[0].query, "203.0.113.9\r\n");
}

INSTANTIATE_TEST_SUITE_P(Families, PretestNamespaces, ::testing::Values(false, true),
                         [](const auto& family) { return family.param ? "IPv6" : "IPv4"; });

} // namespace
