// The window's side of the inspection: the facts are collected on the
// window's thread when the step thread asks, and the step thread's wait ends
// when that collection has returned (or at its limit).
#include "inspect_test_util.h"
#include "ui/ui_env.h"
#include "ui/velmar_3Dialog.h"
#include "velmar_settings.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <thread>

using namespace inspect_test;
using uitest::PumpUntil;
using WEXA::gpCom;

namespace {

// An empty network namespace of its own, taken before any thread exists:
// whatever the window starts cannot reach past it. The display is reached
// through its socket file, which the namespace does not hide.
[[maybe_unused]] const bool gIsolated = ::unshare(CLONE_NEWNET) == 0;

TEST(InspectWindow, CollectionRunsOnTheWindowThreadAndEndsTheWait) {
    const std::string r4 = std::string("route -n get ") + VELMAR_ROUTE4_TARGET;
    const std::string r6 = std::string("route -n get -inet6 ") + VELMAR_ROUTE6_TARGET;
    ScriptedRunner script;
    script.answers[r4] = out({"  interface: lo"});
    script.answers[r6] = out({"  interface: lo"});
    script.answers["ifconfig -v lo"] = out({"lo: flags=9<UP,LOOPBACK> mtu 65536 index 1"});
    script.answers["sw_vers -productName"] = out({"Debian GNU/Linux"});
    script.answers["sw_vers -productVersion"] = out({"12"});
    script.answers["pmset -g ps"] = out({"Now drawing from 'AC Power'"});
    script.answers["ifconfig"] = out({"\tstatus: active"});
    Swap s(std::ref(script), fixture("desk"));

    auto* dlg = new velmar_3Dialog(nullptr, -1);
    script.asked.clear();
    gpCom->szNicName_v4.clear();
    gpCom->szNicName_v6.clear();
    gpCom->gdwMTU_v4 = 0;
    gpCom->Power.clear();

    std::atomic<int> waited{-1};
    std::thread step([&] {
        dlg->GetSystemInfoByCmd();
        waited = dlg->bWaitSystemInfoByCmd(std::chrono::seconds(20)) ? 1 : 0;
    });
    EXPECT_TRUE(PumpUntil([&] { return waited.load() != -1; }, 25000));
    step.join();
    EXPECT_EQ(waited.load(), 1);

    EXPECT_EQ(gpCom->szNicName_v4, "lo");
    EXPECT_EQ(gpCom->iIfIndex_v4, 1);
    EXPECT_EQ(gpCom->gdwMTU_v4, 65536u);
    EXPECT_EQ(gpCom->CPU, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    EXPECT_EQ(gpCom->User_os, "Debian GNU/Linux 12(Linux 6.1.0-13-amd64)");
    EXPECT_EQ(gpCom->Power, "1,8");
    // Names and indexes first: the link rates read the names just stored.
    const std::vector<std::string> order = {r4,
                                            r6,
                                            "ifconfig -v lo",
                                            "ifconfig -v lo",
                                            "sw_vers -productVersion",
                                            "sw_vers -productName",
                                            "pmset -g ps"};
    EXPECT_EQ(script.asked, order);

    // Asked, but the window's loop does not run: the wait gives up at its
    // limit, and succeeds once the event has been handled.
    dlg->GetSystemInfoByCmd();
    EXPECT_FALSE(dlg->bWaitSystemInfoByCmd(std::chrono::milliseconds(200)));
    EXPECT_TRUE(
        PumpUntil([&] { return dlg->bWaitSystemInfoByCmd(std::chrono::milliseconds(0)); }, 10000));

    dlg->Destroy();
    uitest::Pump(50);
}

TEST(InspectWindow, MembersRunTheCollectors) {
    velmar_3Dialog* dlg = nullptr;
    {
        uitest::ActiveNics nics(1);
        dlg = new velmar_3Dialog(nullptr, -1);
    }
    ScriptedRunner script;
    script.answers["ifconfig"] = out({"\tstatus: active", "\tstatus: active"});
    {
        Swap s(std::ref(script), fixture("desk"));
        EXPECT_EQ(dlg->iCountNicActive(), 2);
        EXPECT_EQ(dlg->iNICConnect(), 2);
        EXPECT_EQ(dlg->GetAdapterConnectStatus(3), "");
        dlg->start_compute_cpu_loading();
        dlg->get_cpu_sample(&dlg->cpuSamples.stCpuStart, "start");
    }
    EXPECT_EQ(dlg->cpuSamples.vecCpuStart.size(), 2u);
    EXPECT_EQ(dlg->cpuSamples.vecCpuFinish.size(), 2u);
    EXPECT_EQ(dlg->cpuSamples.stCpuStart.lIdleTicks, 1850);
    EXPECT_EQ(dlg->cpuSamples.vecCpuStart[1].lSystemTicks, 50);
    dlg->Destroy();
    uitest::Pump(50);
}

} // namespace
