/*
 * Gathers test results and machine facts into one query, posts it to the portal as a return code
 * and files the reply. send_http_c drives this: compute_cpu_loads and collect_report_facts turn
 * the processor samples and the shared gCommon record into a ReportFacts, and build_report_query
 * makes the text. http_c posts the code, and getpara_c reads the answer into gReport.stResult,
 * which is then copied to the family's own record. Order matters: the record must be filled before
 * the facts are collected, and the local serial and time must be in stResult before the reply is
 * parsed.
 */
#include "flow/report.h"

#include "flow/portal.h"
#include "measure/inspect.h"
#include "velmar_settings.h"
#include "wexa_codec.h"
#include "wexa_helpers.h"
#include "wexa_text.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <exception>

namespace WEXA {

namespace {

const wxChar* const kReportPath = wxS("/app/report.aspx");
const wxChar* const kNetParameter = wxS("-1,-1,-1,-1,-1,1500,-1,-1,-1,3,2,-1,-1,0");
// The combined text of the return code holds at most 2,048 characters, of
// which the nonce, "&" and the authentication code take 57.
constexpr std::size_t kQueryLimit = 1991;

// "%.2f" that no locale can turn into "12,34".
wxString fixed2(double v) {
    // The largest double has 309 digits before the point; with sign, point and two decimals that
    // makes 313 characters, so 400 hold every finite value.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) {
        return "0.00";
    }
    return wxString::FromAscii(std::string(buf, r.ptr).c_str());
}

wxString decimal(int64_t v) {
    return wxString::FromAscii(std::to_string(v).c_str());
}

// busy * 100 / (busy + idle), 0 when nothing elapsed.
double load_percent(double busy, double idle) {
    const double all = busy + idle;
    // Written as a negation so that a NaN sum would give 0 as well. Busy 30 and idle 90 pass and
    // give 3000 / 120 = 25.
    if (!(all > 0)) {
        return 0.0;
    }
    const double v = busy * 100.0 / all;
    return std::isfinite(v) ? std::clamp(v, 0.0, 100.0) : 0.0;
}

// Finish minus start in 64 bits, read as unsigned.
double tick_diff(int64_t finish, int64_t start) {
    return static_cast<double>(static_cast<uint64_t>(finish) - static_cast<uint64_t>(start));
}

ReportResult reset_result() {
    ReportResult r;
    r.envcode = 0;
    r.cntenv = 0;
    // getpara_c falls back to the same 4 when the reply has no readable Result_Hide, so a fresh
    // record and a reply without that field agree. Change both together.
    r.Result_Hide = 4;
    return r;
}

} // namespace

wxString CpuLoads::joined() const {
    wxString out;
    for (std::size_t i = 0; i < per_core.size(); ++i) {
        if (i > 0) {
            out += ",";
        }
        out += per_core[i];
    }
    return out;
}

ReportFamily report_family(const std::string& family) {
    // "v6" is looked for first, so a text holding both counts as v6. The search is case-sensitive:
    // "V6" gives none.
    if (family.find("v6") != std::string::npos) {
        return ReportFamily::v6;
    }
    if (family.find("v4") != std::string::npos) {
        return ReportFamily::v4;
    }
    return ReportFamily::none;
}

CpuLoads compute_cpu_loads(const CpuLoadingInfo& start, const CpuLoadingInfo& finish,
                           const std::vector<CpuLoadingInfo>& vecStart,
                           const std::vector<CpuLoadingInfo>& vecFinish, unsigned count) {
    CpuLoads loads;
    const double busy = tick_diff(finish.lUserTicks, start.lUserTicks) +
                        tick_diff(finish.lSystemTicks, start.lSystemTicks);
    const double idle = tick_diff(finish.lIdleTicks, start.lIdleTicks);
    // The cast drops the fraction: 2 busy ticks of 3 give 66 here, while the same share of a
    // single processor reads "66.67" below.
    loads.total = static_cast<int>(load_percent(busy, idle));
    // The shortest of the three bounds the loop and keeps both indexings in range: a count of 8
    // with lists of 8 and 6 reads 6 processors.
    const std::size_t n = std::min<std::size_t>({count, vecStart.size(), vecFinish.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const CpuLoadingInfo& s = vecStart[i];
        const CpuLoadingInfo& f = vecFinish[i];
        const double b =
            tick_diff(f.lSystemTicks, s.lSystemTicks) + tick_diff(f.lUserTicks, s.lUserTicks);
        const double d = tick_diff(f.lIdleTicks, s.lIdleTicks);
        loads.per_core.push_back(fixed2(load_percent(b, d)));
    }
    return loads;
}

wxString nic_kind_text(const wxString& name) {
    if (name.empty()) {
        return wxString();
    }
    const wxString head = name.Left(2);
    if (head == "pp") {
        return "PPPoE";
    }
    if (head == "en") {
        return wxString::FromUTF8("乙太或無線網路介面");
    }
    return wxString::FromUTF8("其他網路介面");
}

wxString mtu_text(uint32_t mtu) {
    return mtu == 0 ? wxString("-1") : decimal(mtu);
}

ReportInterface report_interface(const gCommon& com) {
    // The choice follows the interface index in use, not the family of the report. When both
    // routes share one index, the IPv4 values are taken.
    if (com.iIfIndexInUse == com.iIfIndex_v4) {
        return {com.szNicName_v4, com.gdwSpeed_v4, com.gdwMTU_v4};
    }
    return {com.szNicName_v6, com.gdwSpeed_v6, com.gdwMTU_v6};
}

// Copies what the record holds at this moment, so send_http_c must have set User_antivir and
// User_net_parameter and refreshed the memory figures first. The loads come as an argument because
// they are worked out from samples that are not in the record.
ReportFacts collect_report_facts(const gCommon& com, ReportFamily family, const CpuLoads& loads) {
    ReportFacts f;
    const FtpMeasureInfo& m = com.gFtpMeasure;
    f.App_ver = com.App_ver;
    f.DL_FTP_speed = com.DL_FTP_speed;
    f.UL_FTP_speed = com.UL_FTP_speed;
    f.DL_NIC_speed = m.DL_NIC_speed;
    f.UL_NIC_speed = m.UL_NIC_speed;
    f.UL_at_DL_Test = m.UL_at_DL_Test;
    f.DL_at_UL_Test = m.DL_at_UL_Test;
    f.User_os = com.User_os;
    f.User_antivir = com.User_antivir;
    const ReportInterface nic = report_interface(com);
    f.nic_name = nic.name;
    f.nic_rate = nic.rate;
    f.User_localip = com.User_localip;
    f.User_net_parameter = com.User_net_parameter;
    f.DL_FTP_speed_interval = m.DL_FTP_speed_interval;
    f.UL_FTP_speed_interval = m.UL_FTP_speed_interval;
    f.DL_NIC_speed_interval = m.DL_NIC_speed_interval;
    f.UL_NIC_speed_interval = m.UL_NIC_speed_interval;
    switch (family) {
    case ReportFamily::v6:
        f.RTT = com.gICMPinfo.szICMP6Result;
        f.error_code = decimal(com.ucFtpResult_v6);
        f.ip_version = 6;
        break;
    case ReportFamily::v4:
        f.RTT = com.gICMPinfo.szICMP4Result;
        f.error_code = decimal(com.ucFtpResult_v4);
        f.ip_version = 4;
        break;
    case ReportFamily::none:
        // A report without a family still sends these pairs, with fixed values in place of a
        // measurement.
        f.RTT = "0,0,0";
        f.error_code = "0";
        f.ip_version = -1;
        break;
    }
    f.ul_session = com.gFtpPara.ul_session;
    f.dl_session = com.gFtpPara.dl_session;
    f.User_Proxy = com.gRegistryInfo.szText[5];
    f.CPU = com.CPU;
    f.cpu_usage = loads.total;
    f.core_usage = loads.joined();
    f.iMemFree = com.iMemFree;
    f.iMemTotal = com.iMemTotal;
    f.SystemDriveFreeSpace = com.SystemDriveFreeSpace;
    f.Power = com.Power;
    f.Ipv6_Enable = com.Ipv6_Enable;
    f.Test_Seq = com.Test_Seq;
    f.User_isp = com.GetUserIsp();
    // Only an IPv4 report takes the IPv4 address; a report without a family takes the IPv6 one,
    // like a v6 report.
    f.User_wanip = family == ReportFamily::v4 ? com.wan_ipv4 : com.wan_ipv6;
    f.dDLSuccessTime = m.dDLSuccessTime;
    f.dULSuccessTime = m.dULSuccessTime;
    f.szReportCode = com.szReportCode;
    f.Pc_Model = com.Pc_Model;
    return f;
}

// Appends each pair with its key written out in full, "&" and "=" included; only the first key has
// no "&". The order of the calls below is the order of the pairs in the query.
wxString build_report_query(const ReportFacts& f, std::vector<wxString>* cleaned) {
    wxString q;
    // A text value: an "&" in it would start a pair of its own at the portal.
    auto text = [&](const char* key, const wxString& value) {
        q += key;
        if (value.Contains("&")) {
            // The replacement works on a copy, so the facts stay as they were: "A&B" is sent as
            // "A%26B".
            wxString v = value;
            v.Replace("&", "%26");
            q += v;
            if (cleaned != nullptr) {
                // The key arrives as it stands in the query, such as "&User_os=", and is cut to
                // "User_os" for the caller's list.
                wxString name(key);
                if (name.StartsWith("&")) {
                    name.Remove(0, 1);
                }
                cleaned->push_back(name.BeforeFirst('='));
            }
        } else {
            q += value;
        }
    };
    // Skips the "&" check, so use it only for values that cannot hold one: here numbers formatted
    // by this code, the fixed texts of nic_kind_text and empty values. Text from the record
    // belongs in the other helper.
    auto raw = [&](const char* key, const wxString& value) {
        q += key;
        q += value;
    };
    text("App_ver=", f.App_ver);
    raw("&DL_FTP_speed=", fixed2(f.DL_FTP_speed));
    raw("&UL_FTP_speed=", fixed2(f.UL_FTP_speed));
    raw("&DL_NIC_speed=", fixed2(f.DL_NIC_speed));
    raw("&UL_NIC_speed=", fixed2(f.UL_NIC_speed));
    raw("&UL_at_DL_Test=", fixed2(f.UL_at_DL_Test));
    raw("&DL_at_UL_Test=", fixed2(f.DL_at_UL_Test));
    text("&User_os=", f.User_os);
    text("&User_antivir=", f.User_antivir);
    text("&User_nic=", f.nic_name);
    raw("&user_nic_rate=", decimal(f.nic_rate));
    raw("&User_pppoe=", nic_kind_text(f.nic_name));
    text("&User_localip=", f.User_localip);
    text("&User_net_parameter=", f.User_net_parameter);
    text("&DL_FTP_speed_interval=", f.DL_FTP_speed_interval);
    text("&UL_FTP_speed_interval=", f.UL_FTP_speed_interval);
    text("&DL_NIC_speed_interval=", f.DL_NIC_speed_interval);
    text("&UL_NIC_speed_interval=", f.UL_NIC_speed_interval);
    text("&RTT=", f.RTT);
    raw("&Tcp_session=", decimal(f.ul_session) + "," + decimal(f.dl_session));
    text("&User_Proxy=", f.User_Proxy);
    text("&CPU=", f.CPU);
    raw("&CPU_usage=", decimal(f.cpu_usage));
    text("&Core_Usage=", f.core_usage);
    raw("&Memory=", decimal(f.iMemFree) + "," + decimal(f.iMemTotal));
    raw("&HD_FreeSpace=", fixed2(static_cast<double>(f.SystemDriveFreeSpace)));
    text("&Power=", f.Power);
    text("&error_code=", f.error_code);
    raw("&User_IPversion=", decimal(f.ip_version));
    if (f.Ipv6_Enable == "B" || f.Ipv6_Enable == "D") {
        raw("&Test_Seq=", decimal(f.Test_Seq));
    }
    text("&User_isp=", f.User_isp);
    text("&User_wanip=", f.User_wanip);
    // The facts hold milliseconds and the query takes seconds: 9500 is sent as "9.50".
    raw("&DL_Test_Time=", fixed2(f.dDLSuccessTime / 1000));
    raw("&UL_Test_Time=", fixed2(f.dULSuccessTime / 1000));
    // Without a report code the whole pair is left out, unlike HotFix and Exe below, which go out
    // with an empty value.
    if (!f.szReportCode.empty()) {
        text("&TOVRA=", f.szReportCode);
    }
    text("&Pc_Model=", f.Pc_Model);
    raw("&HotFix=", "");
    raw("&Exe=", "");
    return q;
}

LocalClockReading local_clock_now() {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    LocalClockReading r;
    // When the time cannot be converted, the reading keeps the defaults of its struct, so the
    // caller still gets a valid date.
    if (localtime_r(&t, &lt) == nullptr) {
        return r;
    }
    // std::tm counts years from 1900 and months from 0.
    r.year = lt.tm_year + 1900;
    r.month = lt.tm_mon + 1;
    r.day = lt.tm_mday;
    r.hour = lt.tm_hour;
    r.minute = lt.tm_min;
    r.second = lt.tm_sec;
    return r;
}

LocalSerial make_local_serial(const LocalClockReading& now, int random, const wxString& localIp) {
    const wxString stamp = wxString::Format("%04d%02d%02d%02d%02d%02d", now.year, now.month,
                                            now.day, now.hour, now.minute, now.second);
    // The stamp is exact to the second only; the random number keeps the seeds of two reports made
    // within one second apart, and the address those of two machines.
    const wxString seed = wxString::Format("%s-%d-%s", stamp, random, localIp);
    LocalSerial s;
    // The first 11 digits of the hash are kept, so the serial is 3 + 11 + 2 = 16 characters long.
    // Upper changes only the hash digits, since the rest is upper case already.
    s.serial = ("AP-" + MD5_wxString(seed).Left(11) + "-X").Upper();
    s.time = wxString::Format("%04d/%02d/%02d %02d:%02d:%02d", now.year, now.month, now.day,
                              now.hour, now.minute, now.second);
    return s;
}

int64_t reply_number(const wxString& value, int64_t fallback) {
    if (value.empty() || !value.IsAscii()) {
        return fallback;
    }
    const std::string s = value.ToStdString();
    // from_chars takes a leading "-" only; "+" is read here, and "+-5" is no number.
    const std::size_t from = s[0] == '+' ? 1 : 0;
    // A lone "+" is refused here, and so is "+-5", which from_chars would otherwise read as -5
    // once the "+" is skipped.
    if (from == 1 && (s.size() == 1 || s[1] == '-')) {
        return fallback;
    }
    int64_t v = 0;
    const char* first = s.data() + from;
    const char* last = s.data() + s.size();
    const auto r = std::from_chars(first, last, v);
    // The whole text must be used up: "12 " and "1.5" give the fallback, and so does a number too
    // large for 64 bits.
    if (r.ec != std::errc() || r.ptr != last) {
        return fallback;
    }
    return v;
}

wxString convert_itime(const wxString& value) {
    const PieceList parts = split(value, " ");
    if (parts.size() != 3) {
        return value;
    }
    const wxString morning = wxString::FromUTF8("上午");
    const wxString afternoon = wxString::FromUTF8("下午");
    const PieceList hms = parts[2].Contains(":") ? split(parts[2], ":") : PieceList{};
    // The hour stays -1 unless the time has exactly three pieces, which is what makes reading
    // hms[1] and hms[2] valid when the hour is 12 below.
    const int64_t hour = hms.size() == 3 ? reply_number(hms[0], -1) : -1;
    if (parts[1].Contains(morning)) {
        if (hour == 12) {
            return parts[0] + " 00:" + hms[1] + ":" + hms[2];
        }
        // Every other morning time is passed on as it was sent, only without the half-day word.
        return parts[0] + " " + parts[2];
    }
    if (parts[1].Contains(afternoon) && hms.size() == 3 && hour >= 0 && hour <= 12) {
        // 3:07:09 in the afternoon becomes 15:07:09, while 12:07:09 keeps its hour. An hour above
        // 12 never gets here, and the value is returned unchanged.
        const int64_t h24 = hour == 12 ? 12 : hour + 12;
        return parts[0] + " " + decimal(h24) + ":" + hms[1] + ":" + hms[2];
    }
    return value;
}

// Records and flags are cleared together, so no flag stays true beside an emptied record.
void init_report_info(gCommon& com) {
    ReportInfo& rep = com.gReport;
    rep.stResult = reset_result();
    rep.stResultV4 = reset_result();
    rep.stResultV6 = reset_result();
    rep.bReportOK = false;
    rep.bReportOK_v4 = false;
    rep.bReportOK_v6 = false;
}

// Reads the reply's pairs into stResult only; copying to the family's record and setting the flags
// is left to send_http_c. The texts of the reply are traced as received, before any number is read
// from them, so an unreadable number still shows in the trace.
void getpara_c(gCommon& com, const wxString& reply) {
    ReportResult& r = com.gReport.stResult;
    com.vSavelog("response==>" + reply);
    const KeyValMap kv = processkeyval(reply);
    const wxString envcode = getvalfromkey(kv, "envcode");
    com.vSavelog("envcode:" + envcode);
    const wxString cntenv = getvalfromkey(kv, "cntenv");
    com.vSavelog("cntenv:" + cntenv);
    r.Reply_Isp = getvalfromkey(kv, "Reply_Isp");
    com.vSavelog("ReplyISP:" + r.Reply_Isp);
    r.Popout_url = getvalfromkey(kv, "Popout_url");
    com.vSavelog("Popout_url:" + r.Popout_url);
    r.ftp_isp = getvalfromkey(kv, "ftp_isp");
    com.vSavelog("ftp_isp:" + r.ftp_isp);
    const wxString hide = getvalfromkey(kv, "Result_Hide");
    com.vSavelog("Result_Hide:" + hide);
    // A missing or malformed number does not fail the report; the field takes its fallback.
    r.Result_Hide = reply_number(hide, 4);
    r.envcode = reply_number(envcode, 0);
    r.cntenv = reply_number(cntenv, 0);
    const wxString itime = getvalfromkey(kv, "itime");
    // itime and flags are replaced only by a value that is there, because stResult already holds
    // the local time and serial. The other fields are overwritten even when the reply lacks them.
    if (!itime.empty()) {
        r.itime = convert_itime(itime);
    }
    com.vSavelog("itime:" + r.itime);
    const wxString flags = getvalfromkey(kv, "flags");
    if (!flags.empty()) {
        r.flags = flags;
    }
    com.vSavelog("flags:" + r.flags);
    r.result_url = getvalfromkey(kv, "result_url");
    com.vSavelog("result_url:" + r.result_url);
}

wxString report_unique_code(const wxString& cookie) {
    const PieceList pieces = split(cookie, "=");
    // "id=abcdef=x" gives "abcdef" and "id=abc" gives "". The size is tested first because a
    // cookie without "=" may have no second piece to measure.
    if (pieces.size() < 2 || pieces[1].length() < 4) {
        return wxString();
    }
    return pieces[1];
}

std::string report_host() {
    return textDecode(VELMAR_REPORT_HOST_ENC);
}

// A failure is reported within the returned text: the caller must look for the marker, as no error
// code or standard exception from the client comes out of here.
wxString http_c(const wxString& body, const wxString& cookie, const ReportEndpoint& where) {
    const std::string host = where.host.empty() ? report_host() : where.host;
    std::string reply;
    boost::system::error_code ec;
    try {
        reply = NET::httpclient::post_with_cookie(host, where.service, szLocaleBytes(kReportPath),
                                                  szLocaleBytes(body), szLocaleBytes(cookie),
                                                  where.limits, ec);
    } catch (const std::exception&) {
        reply.clear();
    }
    if (reply.empty()) {
        return portal_marker("c");
    }
    return portal_reply_text(reply, false);
}

// Runs one report from start to end: finish sample, loads, memory, facts, query, return code,
// upload, local serial, reply. The outcome is left in com.gReport, and the finish samples go back
// to the caller.
void send_http_c(gCommon& com, const std::string& family, const CpuLoadingInfo& stCpuStart,
                 const std::vector<CpuLoadingInfo>& vecCpuStart, CpuLoadingInfo& stCpuFinish,
                 std::vector<CpuLoadingInfo>& vecCpuFinish, const ReportOptions& options) {
    com.User_antivir = "null";
    com.User_net_parameter = kNetParameter;

    // The start samples are const here, so a scratch vector fills the sampler's first argument.
    std::vector<CpuLoadingInfo> untouched;
    get_cpu_sample(untouched, vecCpuFinish, &stCpuFinish, "finish");
    com.vSavelog(
        wxString::Format("number of logical processor : %d", static_cast<int>(com.ucCpuCount)));
    const CpuLoads loads =
        compute_cpu_loads(stCpuStart, stCpuFinish, vecCpuStart, vecCpuFinish, com.ucCpuCount);
    for (const wxString& core : loads.per_core) {
        com.vSavelog(core);
    }
    // Nothing else refills the free memory after the run's reset.
    vGetMemInfo(com);
    com.vSavelog("[send_http_c]Memoryinfo:" + decimal(com.iMemFree) + "," + decimal(com.iMemTotal));

    const ReportFamily fam = report_family(family);
    com.vSavelog("[send_http_c]combine IfIndex info");
    const ReportInterface nic = report_interface(com);
    com.vSavelog("[send_http_c]MTU_v4:" + decimal(nic.mtu));
    // The MTU goes to the record and the trace; the query has no pair built from it.
    com.szMTU = mtu_text(nic.mtu);
    com.vSavelog("LocalIP:" + com.User_localip);

    std::vector<wxString> cleaned;
    const wxString query = build_report_query(collect_report_facts(com, fam, loads), &cleaned);
    for (const wxString& key : cleaned) {
        com.vSavelog("[send_http_c]" + key + " held \"&\", sent as %26");
    }
    com.vSavelog("Compare hotfix info.");
    com.vSavelog("Compare process info.");
    com.vSavelog(query);
    if (query.length() > kQueryLimit) {
        com.vSavelog(
            wxString::Format("[send_http_c]query of %zu characters, beyond %zu; sent whole",
                             query.length(), kQueryLimit));
    }

    // One copy of the cookie makes the code and goes with the request: the
    // tracking request may replace the stored one in between.
    const wxString cookie = com.GetCookie();
    // Without a usable unique code the body stays empty, which the length test below turns into a
    // failed report.
    const wxString body = report_unique_code(cookie).empty()
                              ? wxString()
                              : generate_return_code(query, com.User_localip, cookie);
    wxString reply;
    // A bare "code=" is five characters long, so this catches a body with nothing after it as well
    // as the empty one.
    if (body.length() <= 5) {
        // Without the unique code no code the portal would accept exists:
        // nothing is posted, never an empty "code=".
        com.vSavelog("[send_http_c]no session cookie, report not sent");
        reply = portal_marker("c");
    } else {
        reply = http_c(body, cookie, options.where);
    }

    // Read after the upload has returned, so the local time marks the end of the exchange and not
    // its start.
    const LocalClockReading now = options.clock ? options.clock() : local_clock_now();
    const int random = options.random ? options.random(0, 9999) : myrandom(0, 9999);
    const LocalSerial local = make_local_serial(now, random, com.User_localip);
    ReportInfo& rep = com.gReport;
    // Must come before getpara_c, which leaves these two alone when the reply has none. Set later,
    // they would overwrite the portal's own serial and time.
    rep.stResult.itime = local.time;
    rep.stResult.flags = local.serial;

    // Both failures, nothing posted and no answer, carry the same marker and end in the else
    // branch.
    if (!reply.Contains(portal_marker("c"))) {
        getpara_c(com, reply);
        rep.bReportOK = true;
        if (fam == ReportFamily::v6) {
            // Copied only after the parse, so the family's record holds the reply's fields
            // together with whichever serial and time were kept. It outlasts the next report,
            // which writes stResult again.
            rep.stResultV6 = rep.stResult;
            rep.bReportOK_v6 = true;
        } else if (fam == ReportFamily::v4) {
            rep.stResultV4 = rep.stResult;
            rep.bReportOK_v4 = true;
        }
    } else {
        // The family's record is left as it was and only the flags fall, so check a flag before
        // using its record. stResult keeps the local serial and time.
        rep.bReportOK = false;
        if (fam == ReportFamily::v6) {
            rep.bReportOK_v6 = false;
        } else if (fam == ReportFamily::v4) {
            rep.bReportOK_v4 = false;
        }
    }
}

} // namespace WEXA
