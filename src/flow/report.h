// The test report: the query of results and machine facts, its upload as the
// scrambled return code, the local test serial and time, and the portal's
// reply. Headless: the window's members are thin wrappers over these.
#pragma once

#include "gCommon.h"
#include "net/httpclient.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace WEXA {

// ---- Facts and the query ----

// Address family of one report, from its family text: "v6" when the text
// holds "v6", else "v4" when it holds "v4", else neither.
enum class ReportFamily { v4, v6, none };
ReportFamily report_family(const std::string& family);

// Processor load between two samples: the total in whole per cent and one
// "%.2f" text per processor. No tick between the samples gives 0 and "0.00".
struct CpuLoads {
    int total = 0;
    std::vector<wxString> per_core;
    // per_core joined by ",".
    wxString joined() const;
};
// Only processors that both lists hold (and that count admits) are read.
CpuLoads compute_cpu_loads(const CpuLoadingInfo& start, const CpuLoadingInfo& finish,
                           const std::vector<CpuLoadingInfo>& vecStart,
                           const std::vector<CpuLoadingInfo>& vecFinish, unsigned count);

// Every value the report query carries, as plain values. The builder derives
// the interface kind text from nic_name and formats the numbers.
struct ReportFacts {
    wxString App_ver;
    double DL_FTP_speed = 0;
    double UL_FTP_speed = 0;
    double DL_NIC_speed = 0;
    double UL_NIC_speed = 0;
    double UL_at_DL_Test = 0;
    double DL_at_UL_Test = 0;
    wxString User_os;
    wxString User_antivir;
    wxString nic_name;    // interface in use
    int64_t nic_rate = 0; // its link rate, kbit/s
    wxString User_localip;
    wxString User_net_parameter;
    wxString DL_FTP_speed_interval;
    wxString UL_FTP_speed_interval;
    wxString DL_NIC_speed_interval;
    wxString UL_NIC_speed_interval;
    wxString RTT;
    int64_t ul_session = 0;
    int64_t dl_session = 0;
    wxString User_Proxy;
    wxString CPU;
    int cpu_usage = 0;
    wxString core_usage;
    int32_t iMemFree = 0;
    int32_t iMemTotal = 0;
    float SystemDriveFreeSpace = 0;
    wxString Power;
    wxString error_code;
    int ip_version = -1;
    wxString Ipv6_Enable; // Test_Seq is sent only for "B" or "D"
    uint8_t Test_Seq = 0;
    wxString User_isp;
    wxString User_wanip;
    double dDLSuccessTime = 0; // ms
    double dULSuccessTime = 0; // ms
    wxString szReportCode;     // TOVRA is sent only when not empty
    wxString Pc_Model;

    bool operator==(const ReportFacts&) const = default;
};

// "PPPoE" for a name beginning "pp", "乙太或無線網路介面" for "en", "其他網路介面"
// for any other name, "" for no name.
wxString nic_kind_text(const wxString& name);
// The MTU as decimal text, "-1" for 0.
wxString mtu_text(uint32_t mtu);

// The interface of the running pass: the IPv4 route's interface when its
// index is the one in use, otherwise the IPv6 route's.
struct ReportInterface {
    wxString name;
    uint32_t rate = 0;
    uint32_t mtu = 0;
};
ReportInterface report_interface(const gCommon& com);

// The family's facts from the settings record, with the given loads. Reads
// the record only; the cookie and ISP name through their locks.
ReportFacts collect_report_facts(const gCommon& com, ReportFamily family, const CpuLoads& loads);

// The report query: the pairs in their fixed order, values unchanged except
// that a text value holding "&" has it written "%26" (its key is then added
// to `cleaned`, when given), so no value can add or split a pair.
wxString build_report_query(const ReportFacts& facts, std::vector<wxString>* cleaned = nullptr);

// ---- Local serial and time ----

// One reading of the local clock (month 1 to 12, hour 0 to 23).
struct LocalClockReading {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
using LocalClock = std::function<LocalClockReading()>;
// An integer in [low, high]; myrandom in the program.
using RandomSource = std::function<int(int, int)>;

LocalClockReading local_clock_now();

struct LocalSerial {
    wxString serial; // "AP-" + 11 upper-case hex digits + "-X"
    wxString time;   // "YYYY/MM/DD hh:mm:ss"
};
LocalSerial make_local_serial(const LocalClockReading& now, int random, const wxString& localIp);

// ---- Reply ----

// The portal's 12-hour "date 上午|下午 h:mm:ss" as 24-hour "date hh:mm:ss";
// anything else unchanged. 12 in the afternoon stays 12, 12 in the morning
// becomes 00.
wxString convert_itime(const wxString& value);

// A reply number: the whole text as a signed decimal integer, else fallback.
int64_t reply_number(const wxString& value, int64_t fallback);

// Resets the three reply records and the three flags.
void init_report_info(gCommon& com);

// Parses the reply into stResult (keeping its local serial and time when
// the reply has none).
void getpara_c(gCommon& com, const wxString& reply);

// ---- Upload ----

// The unique code of a cookie "name=value": the text between its first and
// second "=", or "" when that is shorter than four characters (no report can
// be made from it).
wxString report_unique_code(const wxString& cookie);

// The built-in report host (kept letter-pair encoded).
std::string report_host();

// Where and how the report goes; the defaults are the program's.
struct ReportEndpoint {
    std::string host; // "" for report_host()
    std::string service = "80";
    NET::HttpLimits limits{};
};

// POSTs the body to /app/report.aspx with exactly this cookie; the reply
// text (0x1E -> ";", 0x1F -> "="), or "error_http_c" when it is empty or the
// client failed. Writes no trace line.
wxString http_c(const wxString& body, const wxString& cookie, const ReportEndpoint& where = {});

struct ReportOptions {
    ReportEndpoint where{};
    LocalClock clock;    // empty: local_clock_now
    RandomSource random; // empty: myrandom
};

// The report of one family ("v4" or "v6"): takes the finish processor
// sample into stCpuFinish / vecCpuFinish, reads the free memory again,
// builds and posts the query, makes the local serial and time in stResult,
// parses the reply and sets bReportOK and the family's record and flag.
// Without a usable session cookie nothing is posted and the report fails.
void send_http_c(gCommon& com, const std::string& family, const CpuLoadingInfo& stCpuStart,
                 const std::vector<CpuLoadingInfo>& vecCpuStart, CpuLoadingInfo& stCpuFinish,
                 std::vector<CpuLoadingInfo>& vecCpuFinish, const ReportOptions& options = {});

} // namespace WEXA
