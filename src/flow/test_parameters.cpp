/*
 * Fetches the FTP test parameters from the portal into com.gFtpPara, or puts a built-in set there
 * when no usable reply arrives. get_ftp_para runs send_http_a2 on a thread of its own and waits
 * for it; send_http_a2 gets the text through http_a2 and passes it to getpara_a2, or calls
 * getpara_a2_default. getpara_a2 settles the permission before it stores anything, and replaces
 * unusable numbers one by one. The returned outcome tells how it ended, and iAppErrCode goes with
 * it: 10 for a refusal, 16 for the built-in set.
 */
#include "flow/test_parameters.h"

#include "flow/buffer_sizing.h"
#include "flow/pretest_common.h"

#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"

#include <thread>

namespace WEXA {

using namespace pretest;

namespace {

constexpr int64_t kSessionCap = 20;

// A test time of the portal: digits only and at most the longest test time.
bool portal_duration(gCommon& com, const wxString& key, const wxString& value, uint64_t& out) {
    // Parsed into a local, so out keeps its old value on both failure paths and the caller decides
    // what to store instead.
    uint64_t v = 0;
    if (!parse_unsigned_whole(ascii_of(value), v)) {
        return false;
    }
    if (v > kMaxDurationSeconds) {
        com.vSavelog(wxString::Format("[getpara_a2]%s above %llu s is not used", key,
                                      static_cast<unsigned long long>(kMaxDurationSeconds)));
        return false;
    }
    out = v;
    return true;
}

} // namespace

wxString a2_target(const gCommon& com, const wxString& path) {
    QueryPairs pairs;
    pairs.emplace_back("App_ver", com.App_ver);
    // Read once, so that the test for empty and the pair sent use the same value.
    const wxString isp = com.GetUserIsp();
    if (!isp.empty()) {
        pairs.emplace_back("Isp", isp);
    }
    pairs.emplace_back("wan_ipv4", com.wan_ipv4);
    pairs.emplace_back("wan_ipv6", com.wan_ipv6);
    return portal_target(path, pairs);
}

wxString http_a2(gCommon& com, const PortalAddress& at) {
    const wxString target = a2_target(com);
    com.vSavelog("[http_a2]url:" + target);
    return portal_get(com, "a2", at.host, target, false, at.service);
}

wxString mask_password_pairs(const wxString& keyvals) {
    const PieceList pairs = split(keyvals, ";");
    wxString out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) {
            out += ";";
        }
        // The key must be exactly "pwd". BeforeFirst gives the whole piece when there is no "=",
        // so the second test leaves a bare "pwd" as it is. "uid=a;pwd=b;url=c" becomes
        // "uid=a;pwd=********;url=c".
        const wxString& pair = pairs[i];
        if (pair.BeforeFirst('=') == "pwd" && pair.Contains("=")) {
            out += wxString("pwd=") + kPasswordMask;
        } else {
            out += pair;
        }
    }
    return out;
}

ParaOutcome getpara_a2(gCommon& com, const wxString& reply) {
    const wxString decoded = decodemessage(reply);
    const KeyValMap map = processkeyval(decoded);
    // Decided before gFtpPara is touched, so a refusal leaves the parameters of an earlier
    // exchange as they were. A value passes when it has a capital T anywhere in it.
    if (!getvalfromkey(map, "test_permission").Contains("T")) {
        com.iAppErrCode = 10;
        com.vSavelog("[getpara_a2]no test permission");
        return ParaOutcome::PermissionRefused;
    }
    FtpTestPara& p = com.gFtpPara;
    p.url = getvalfromkey(map, "url");
    p.uid = getvalfromkey(map, "uid");
    p.pwd = getvalfromkey(map, "pwd");

    // A bad field costs only itself: "ul_duration=abc" stores 15 and raises bDefaultUsed, while
    // the other keys keep the portal's values. The flag is only raised here, never cleared.
    auto duration = [&](const char* key, uint64_t fallback, uint64_t& field) {
        if (!portal_duration(com, key, getvalfromkey(map, key), field)) {
            field = fallback;
            p.bDefaultUsed = true;
        }
    };
    auto whole = [&](const char* key, int64_t fallback, int64_t& field) {
        if (!parse_signed_whole(ascii_of(getvalfromkey(map, key)), field)) {
            field = fallback;
            p.bDefaultUsed = true;
        }
    };
    duration("ul_duration", 15, p.ul_duration);
    duration("dl_duration", 10, p.dl_duration);
    whole("timeout", 30, p.timeout);
    whole("ul_session", 4, p.ul_session);
    whole("dl_session", 3, p.dl_session);
    if (!parse_decimal_whole(ascii_of(getvalfromkey(map, "Test_upbound")), p.Test_upbound)) {
        p.Test_upbound = 1000000.0;
        p.bDefaultUsed = true;
    }

    wxString rates = getvalfromkey(map, "user_rate");
    // Leading blanks are cut, and a text of blanks alone becomes empty, so it takes the round-trip
    // branch below instead of being read as rates.
    const std::size_t first = rates.find_first_not_of(' ');
    p.user_rate = first == wxString::npos ? wxString() : rates.Mid(first);

    if (!p.user_rate.empty()) {
        vSetBufferSizeAndSession(p, p.user_rate);
    } else if (com.gICMPinfo.lICMP4MinRTT < 61) {
        p.lULBufferSize = 32768;
        p.lDLBufferSize = 131072;
    } else {
        // With no rates and a minimum IPv4 round trip of 61 or more, the buffers are small and the
        // session counts read from the reply are overruled by 1.
        p.lULBufferSize = 8192;
        p.lDLBufferSize = 16384;
        p.ul_session = 1;
        p.dl_session = 1;
    }
    // The cap stands after all three branches, so it holds whichever of them, or the reply itself,
    // set the counts: 50 sessions become 20.
    if (p.dl_session > kSessionCap) {
        p.dl_session = kSessionCap;
    }
    if (p.ul_session > kSessionCap) {
        p.ul_session = kSessionCap;
    }

    p.dl_path = getvalfromkey(map, "dl_path");
    p.ul_path = getvalfromkey(map, "ul_path");
    p.report_url = getvalfromkey(map, "report_url");
    com.HotFix = getvalfromkey(map, "HotFix");
    com.Exe = getvalfromkey(map, "Exe");
    com.vSavelog(mask_password_pairs(decoded));
    return ParaOutcome::Parameters;
}

void getpara_a2_default(gCommon& com) {
    com.vSavelog("Default Test");
    com.iAppErrCode = 16;
    FtpTestPara& p = com.gFtpPara;
    p.url = VELMAR_FALLBACK_FTP_HOST;
    p.uid = VELMAR_FALLBACK_FTP_LOGIN;
    p.pwd = VELMAR_FALLBACK_FTP_LOGIN;
    p.ul_duration = 15;
    p.dl_duration = 10;
    p.timeout = 30;
    p.ul_session = 1;
    p.dl_session = 3;
    p.Test_upbound = 1200000.0;
    p.user_rate = "12288,4096";
    // One slow family is enough: an IPv4 average of 20 with an IPv6 average of 75 selects the low
    // rates. This must precede the sizing call, which works from user_rate.
    if (com.gICMPinfo.fICMP4AvgRTT > 60.0f || com.gICMPinfo.fICMP6AvgRTT > 60.0f) {
        p.user_rate = "1024,64";
    }
    vSetBufferSizeAndSession(p, p.user_rate);
    p.dl_path = "/test_2048m.zip";
    p.ul_path = "/uploads";
    p.report_url = wxString::FromUTF8(textDecode(VELMAR_REPORT_URL_ENCODED));
    com.HotFix = "KB2675785";
    com.Exe = "NLClient,NLClientApp,cFosSpeed,PPSAP,Foxy,uTorrent";
}

ParaOutcome send_http_a2(gCommon& com, const PortalAddress& at) {
    // Starts as Fallback, so an exception before the assignment below already has the right
    // outcome.
    ParaOutcome outcome = ParaOutcome::Fallback;
    try {
        com.vSavelog("send_http_a2");
        const wxString reply = http_a2(com, at);
        if (!reply.Contains(portal_marker("a2"))) {
            outcome = getpara_a2(com, reply);
        } else {
            getpara_a2_default(com);
        }
        com.vSavelog("end send_http_a2");
    } catch (...) {
        trace_exception(com, "send_http_a2");
        // A refusal that was already returned stands even if the closing trace line throws; the
        // built-in set would overwrite code 10 with 16 and let the run go on. Parameters already
        // stored are replaced by the built-in set in the same case.
        if (outcome != ParaOutcome::PermissionRefused) {
            getpara_a2_default(com);
            outcome = ParaOutcome::Fallback;
        }
    }
    return outcome;
}

ParaOutcome get_ftp_para(gCommon& com, const PortalAddress& at) {
    ParaOutcome outcome = ParaOutcome::Fallback;
    // The worker writes outcome by reference. join puts that write before the read below, so no
    // lock is needed, and the caller is blocked for the whole exchange.
    std::thread worker([&] { outcome = send_http_a2(com, at); });
    worker.join();
    return outcome;
}

} // namespace WEXA
