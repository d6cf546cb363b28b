// pretest_probe: runs a pre-test exchange with the built-in portal host on
// port 80 (typically inside a test namespace) and prints "RESULT " and a JSON
// object as its last line; trace lines go to standard error.
//   pretest_probe a1 | a2
#include "flow/portal_pretest.h"
#include "flow/run_adapter.h"
#include "flow/run_rig.h"
#include "rig/portal/standin.h"
#include "tracelog.h"

#include <wx/init.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string utf8(const wxString& s) {
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

const char* screen_name(WEXA::VersionScreen s) {
    switch (s) {
    case WEXA::VersionScreen::VerFail:
        return "ver_fail";
    case WEXA::VersionScreen::VerAlarm:
        return "ver_alarm";
    case WEXA::VersionScreen::Announce:
        return "announce";
    case WEXA::VersionScreen::Test:
        return "test";
    case WEXA::VersionScreen::None:
        break;
    }
    return "none";
}

const char* outcome_name(WEXA::ParaOutcome o) {
    switch (o) {
    case WEXA::ParaOutcome::Parameters:
        return "parameters";
    case WEXA::ParaOutcome::Fallback:
        return "fallback";
    case WEXA::ParaOutcome::PermissionRefused:
        break;
    }
    return "refused";
}

} // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    WEXA::vInitLocale();
    WEXA::vInstallTrace();
    const std::string op = argc > 1 ? argv[1] : "";
    // A settings record of the probe's own, fresh at each start.
    WEXA::gCommon com;
    com.App_ver = "3.0";
    com.bFirstRun = true;
    std::vector<std::pair<std::string, std::string>> fields;
    if (op == "a1") {
        // The version check as the program's run asks its work for it.
        velmar_test::RunLog log;
        velmar_test::RecordingHost host(log);
        WEXA::CpuSamples samples;
        WEXA::RunAdapter work(host, com, samples);
        const WEXA::VersionOutcome outcome = work.send_http_a1();
        if (outcome.bPortalReplied) {
            work.get_isp();
        }
        fields.emplace_back("screen", screen_name(outcome.screen));
        fields.emplace_back("ver_server", utf8(com.ver_server));
        fields.emplace_back("Ipv6_Enable", utf8(com.Ipv6_Enable));
        fields.emplace_back("wan_ip", utf8(com.wan_ip));
        fields.emplace_back("isp", utf8(com.GetUserIsp()));
    } else if (op == "a2") {
        com.wan_ipv4 = "198.51.100.7";
        com.wan_ipv6 = "2001:db8::7";
        com.gICMPinfo.lICMP4MinRTT = 1000000;
        fields.emplace_back("outcome", outcome_name(WEXA::send_http_a2(com)));
        fields.emplace_back("url", utf8(com.gFtpPara.url));
        fields.emplace_back("dl_buffer", std::to_string(com.gFtpPara.lDLBufferSize));
        fields.emplace_back("err", std::to_string(com.iAppErrCode));
    } else {
        std::fprintf(stderr, "usage: pretest_probe a1 | a2\n");
        return 2;
    }
    WEXA::vFlushTrace();
    std::string json = "{\"cookie\":" + rig::json_bytes(utf8(com.GetCookie()));
    for (const auto& [k, v] : fields) {
        json += ",\"" + k + "\":" + rig::json_bytes(v);
    }
    json += "}";
    std::cout << "RESULT " << json << std::endl;
    return 0;
}
