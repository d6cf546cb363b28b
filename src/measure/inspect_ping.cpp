// Ping of the built-in FTP test host over IPv4 and IPv6.
#include "measure/inspect.h"
#include "wexa_text.h"

#include "gCommon.h"
#include "net/httpclient.h"
#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"

#include <exception>

namespace WEXA {

namespace {

void log(const wxString& s) {
    gCommon::vSavelog(s);
}

// References to one family's fields in the record, so that read_ping can fill either family. An
// entry must not outlive the record it points into.
struct Fam {
    int64_t& lMin;
    float& fAvg;
    int64_t& lMax;
    wxString& szResult;
    bool& bFinish;
};

void read_ping(const CmdOutput& o, Fam f, bool v6) {
    // Lines that are not the summary are skipped, and bFinish is set only once the figures are
    // stored. Nothing here clears it, so a ping without a summary leaves the flag and the earlier
    // figures as they were.
    for (const auto& line : o.lines) {
        const auto fig = parse_ping_summary(line);
        if (!fig) {
            continue;
        }
        f.lMin = fig->lMin;
        f.fAvg = fig->fAvg;
        f.lMax = fig->lMax;
        f.szResult = fig->szResult;
        log((v6 ? "RTT6:" : "RTT4:") + f.szResult);
        f.bFinish = true;
        log(v6 ? "gpCom->gICMPinfo.bICMP6Finish = true" : "gpCom->gICMPinfo.bICMP4Finish = true");
    }
    if (!o.err.empty()) {
        log((v6 ? "[run_icmp_v6]6Erorr:" : "[run_icmp_v4]4Erorr:") + o.err);
    }
}

} // namespace

// The six probes are sent 0.1 s apart, so the last leaves about 0.5 s after the first. The call
// blocks until the command ends.
void run_icmp_v4(gCommon& com) {
    // The address goes as one argument; the stand-in accepts only a numeric
    // address of the family, so a resolver's answer cannot act as an option.
    const CmdOutput o = command_runner()(
        {"ping", "-c", "6", "-i", "0.1", "-t", "4", szLocaleBytes(com.szFtp1ServerIPv4)});
    auto& i = com.gICMPinfo;
    read_ping(o,
              Fam{i.lICMP4MinRTT, i.fICMP4AvgRTT, i.lICMP4MaxRTT, i.szICMP4Result, i.bICMP4Finish},
              false);
}

void run_icmp_v6(gCommon& com) {
    const CmdOutput o =
        command_runner()({"ping6", "-c", "6", "-i", "0.1", szLocaleBytes(com.szFtp1ServerIPv6)});
    auto& i = com.gICMPinfo;
    read_ping(o,
              Fam{i.lICMP6MinRTT, i.fICMP6AvgRTT, i.lICMP6MaxRTT, i.szICMP6Result, i.bICMP6Finish},
              true);
}

void run_icmp(gCommon& com) {
    log("[run_icmp]");
    static constexpr LetterPairText kHost(VELMAR_PING_HOST);
    const std::string host = textDecode(kHost.c_str());
    NET::AddressMap addrs;
    // What follows depends on the map alone, not on ec: a family missing from it gives an empty
    // address and is not pinged.
    try {
        boost::system::error_code ec;
        NET::httpclient client;
        addrs = client.dnsresolve(host, "21", ec);
    } catch (const std::exception&) {
        // A failed resolution reads as no address of either family.
        addrs.clear();
    }
    log("[run_icmp]after resolve");
    // Both fields are overwritten on each run before being tested, so an address from an earlier
    // run is not pinged after a failed lookup. The two pings then run one after the other.
    com.szFtp1ServerIPv4 = getvalfromkey(addrs, "IPv4");
    com.szFtp1ServerIPv6 = getvalfromkey(addrs, "IPv6");
    log("[run_icmp]Ftp1ServerIPv4=" + com.szFtp1ServerIPv4);
    log("[run_icmp]Ftp1ServerIPv6=" + com.szFtp1ServerIPv6);
    if (!com.szFtp1ServerIPv4.empty()) {
        log("[run_icmp]before run_icmp_v4");
        run_icmp_v4(com);
    }
    if (!com.szFtp1ServerIPv6.empty()) {
        log("[run_icmp]before run_icmp_v6");
        run_icmp_v6(com);
    }
}

} // namespace WEXA
