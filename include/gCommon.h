// The program-wide settings and state record, shared by every step and thread
// through the one instance behind gpCom.
#pragma once

#include <wx/string.h>
#include <wx/arrstr.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "wexa_tables.h"
#include "tracelog.h"

namespace WEXA {

using TextList = std::vector<wxString>;

struct FtpTestPara {
    bool bDefaultUsed = true;
    wxString url;
    wxString uid;
    wxString pwd;
    int64_t timeout = 0;
    int64_t ul_session = 0;
    int64_t dl_session = 0;
    int64_t lULBufferSize = 0;
    int64_t lDLBufferSize = 0;
    wxString ul_path;
    wxString dl_path;
    uint64_t ul_duration = 0;
    uint64_t dl_duration = 0;
    wxString user_rate;
    double Test_upbound = 0;
    wxString report_url;
    wxString szTestMode;
    wxString szIPVersion;
};

struct IcmpInfo {
    int64_t lICMP4MaxRTT = 0;
    int64_t lICMP4MinRTT = 0;
    float fICMP4AvgRTT = 0;
    wxString szICMP4Result;
    bool bICMP4Finish = false;
    int64_t lICMP6MaxRTT = 0;
    int64_t lICMP6MinRTT = 0;
    float fICMP6AvgRTT = 0;
    wxString szICMP6Result;
    bool bICMP6Finish = false;
};

struct FtpMeasureInfo {
    double dDLAvgSpeed = 0;
    double dDLInstant = 0;
    uint64_t ullDLLastBytes = 0;
    uint64_t ullDLKbitSum = 0;
    double dULAvgSpeed = 0;
    double dULInstant = 0;
    uint64_t ullULLastBytes = 0;
    uint64_t ullULKbitSum = 0;
    double dDLSuccessTime = 0;
    double dDLFailTime = 0;
    double dULSuccessTime = 0;
    double dULFailTime = 0;
    uint64_t ullDLNicKbitSum = 0;
    uint64_t ullULNicKbitSum = 0;
    uint64_t ullULNicKbitSumAtDL = 0;
    uint64_t ullDLNicKbitSumAtUL = 0;
    double DL_NIC_speed = 0;
    double UL_NIC_speed = 0;
    double UL_at_DL_Test = 0;
    double DL_at_UL_Test = 0;
    uint64_t ullNicOutBytesLast = 0;
    uint64_t ullNicInBytesLast = 0;
    std::chrono::steady_clock::time_point tpLastTick{};
    wxString DL_FTP_speed_interval;
    wxString DL_NIC_speed_interval;
    wxString szULNicIntervalAtDL;
    wxString UL_FTP_speed_interval;
    wxString UL_NIC_speed_interval;
    wxString szDLNicIntervalAtUL;
};

struct ReportResult {
    int64_t envcode = 0;
    int64_t cntenv = 0;
    wxString Reply_Isp;
    wxString Popout_url;
    wxString ftp_isp;
    int64_t Result_Hide = 0;
    wxString flags;
    wxString itime;
    wxString result_url;
};

struct ReportInfo {
    ReportResult stResult;
    ReportResult stResultV4;
    ReportResult stResultV6;
    bool bReportOK = false;
    bool bReportOK_v4 = false;
    bool bReportOK_v6 = false;
};

// Seven texts; only an operation no step of the run calls fills them.
struct RegistryInfo {
    wxString szText[7];
};

struct TraceConfigInfo {
    TextList Default_URL;
    TextList DNS_List;
    int64_t Tracetcp_port = 0;
    int64_t MTR_Interval = 0;
    int64_t MTR_Run_Time = 0;
    int64_t MTR_Size = 0;
    int64_t MTR_PL_Timeout = 0;
    int64_t Timeout_Nslookup = 0;
    int64_t Timeout_Tracetcp = 0;
    int64_t Timeout_MTR = 0;
    int64_t Timeout_Netstat = 0;
    wxString Report_URL;
};

// Processor tick totals of one sample (system, user with nice, idle); the
// window keeps them, the report takes their differences.
struct CpuLoadingInfo {
    int64_t lSystemTicks = 0;
    int64_t lUserTicks = 0;
    int64_t lIdleTicks = 0;
};

class gCommon {
public:
    gCommon() = default;
    virtual ~gCommon() = default;
    gCommon(const gCommon&) = delete;
    gCommon& operator=(const gCommon&) = delete;

    // Versions, machine facts and the portal's first replies.
    wxString szFtp1ServerIPv4;
    wxString szFtp1ServerIPv6;
    wxString szWebServerIpV4;
    wxString szWebServerIpV6;
    wxString szFtp2ServerIPv4;
    wxString szFtp2ServerIPv6;
    wxString App_ver;
    wxString szAppVersionFull;
    wxString szReleaseDate;
    bool Test_Allow = false;
    wxString User_os;
    bool bGetNetshState = false;
    wxString User_antivir;
    uint8_t ucCpuCount = 0;
    float SystemDriveFreeSpace = 0;
    wxString HotFix;
    wxString Exe;
    wxString Pc_Model;
    int32_t iMemFree = 0;
    int32_t iMemTotal = 0;
    wxString CPU;

private:
    // The tracking request runs on detached threads that overlap other
    // requests, so the cookie is only reached under its own lock.
    mutable std::mutex mtxCookie;
    wxString szCookie;

public:
    wxString GetCookie() const {
        std::lock_guard<std::mutex> lock(mtxCookie);
        return wxString(szCookie.wc_str());
    }
    void SetCookie(const wxString& s) {
        std::lock_guard<std::mutex> lock(mtxCookie);
        szCookie = wxString(s.wc_str());
    }

    wxString agreement;
    wxString szAgreementShow;
    wxString ver_server;
    wxString ver_min;
    wxString announcement;
    wxString Ipv6_Enable;
    wxString Ad_URL1;
    wxString Ad_URL2;
    wxString Ad_End_URL;
    wxString Info_URL;
    wxString update_url;
    wxString Whois_Server1;
    wxString Whois_Server2;
    wxString Whois_Server3;
    wxString wan_ip;
    wxString wan_ipv4;
    wxString wan_ipv6;

private:
    // A repeated run's ISP lookup can still be writing while the step thread
    // reads it, so it has a lock of its own too.
    mutable std::mutex mtxUserIsp;
    wxString User_isp;

public:
    wxString GetUserIsp() const {
        std::lock_guard<std::mutex> lock(mtxUserIsp);
        return wxString(User_isp.wc_str());
    }
    void SetUserIsp(const wxString& s) {
        std::lock_guard<std::mutex> lock(mtxUserIsp);
        User_isp = wxString(s.wc_str());
    }

    bool bFirstRun = false;
    bool bAgreed = false;
    bool AutoTest = false;
    int32_t iAppErrCode = 0;

    // Interfaces, results and the figures of the passes.
    uint32_t gdwMTU_v4 = 0;
    uint32_t gdwMTU_v6 = 0;
    wxString szMTU;
    uint32_t gdwSpeed_v4 = 0;
    uint32_t gdwSpeed_v6 = 0;
    wxString User_localip;
    wxString szLocalIPv4;
    wxString szLocalIPv6;
    int32_t iIfIndex_v4 = 0;
    int32_t iIfIndex_v6 = 0;
    int32_t iIfIndexInUse = 0;
    wxString szNicName_v4;
    wxString szNicName_v6;
    int32_t iResultHide = 0;
    bool bDLValid = false;
    bool bULValid = false;
    bool bDLValid_v4 = false;
    bool bULValid_v4 = false;
    bool bDLValid_v6 = false;
    bool bULValid_v6 = false;
    double DL_FTP_speed = 0;
    double UL_FTP_speed = 0;
    double dDLSpeed_v4 = 0;
    double dULSpeed_v4 = 0;
    double dDLSpeed_v6 = 0;
    double dULSpeed_v6 = 0;
    wxString User_net_parameter;
    wxString Power;
    wxString szNetshState;
    bool bAutoTestErrLog = false;
    wxString szReportCode;
    uint64_t ullDLTotalBytes = 0;
    uint64_t ullULTotalBytes = 0;
    FtpTestPara gFtpPara;
    IcmpInfo gICMPinfo;
    FtpMeasureInfo gFtpMeasure;
    // Set by a session thread while the step thread polls it.
    std::atomic<bool> bFtpConnected{false};
    uint8_t Test_Seq = 0;
    uint8_t ucFtpResult = 0;
    uint8_t ucFtpResult_v4 = 0;
    uint8_t ucFtpResult_v6 = 0;
    ReportInfo gReport;
    RegistryInfo gRegistryInfo;
    TraceConfigInfo gTraceCfg;

    // Start values of the program: version texts, first-run and agreement flags.
    void CStartAppSetting();

    // One trace line. The text is passed as an argument, never as a format,
    // so a percent sign in it stays literal. It reads nothing of the record,
    // so code that only traces calls it without one.
    static void vSavelog(const wxString& text) {
        if (wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT)) {
            // Worker threads write straight to the trace target instead of
            // waiting for the main thread's idle time.
            vTraceAttachThread();
            wxLogMessage("%s", text);
        }
    }
};

// The one record. Created by static initialisation and never released while
// the program runs: detached step threads may still use it at exit. Only
// start-up, the window's members and the run's adapter reach it here; the
// headless code is handed the record (or the part it needs) by them.
extern gCommon* gpCom;

} // namespace WEXA
