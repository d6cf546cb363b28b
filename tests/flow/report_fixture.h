// Shared pieces of the report tests: one set of facts with every field set,
// the query they make written out by hand, and a settings record filled so
// that it yields those facts.
#pragma once

#include "flow/report.h"
#include "gCommon.h"
#include "tracelog.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace reporttest {

// Supplies the report tests with three matching views of one report: the facts as a struct, the
// query text they must produce, and a gCommon record from which the report code should gather the
// same facts. fill_record copies many values from golden_facts but repeats others as literals, and
// the query is all literals, so a changed value has to be followed through. WxEnvironment keeps
// wxWidgets initialized for the whole test run, and CaptureLog collects trace lines so that a test
// can check their text and order.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        init_ = std::make_unique<wxInitializer>();
        WEXA::vInitLocale();
    }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<wxInitializer> init_;
};

// Keeps the trace lines of the calling (main) thread.
class CaptureLog : public wxLog {
public:
    // Takes over as the active wxLog target for its lifetime and puts the former one back at the
    // end, so nested captures must be destroyed in reverse order, as local variables are.
    CaptureLog() { previous_ = wxLog::SetActiveTarget(this); }
    ~CaptureLog() override { wxLog::SetActiveTarget(previous_); }
    // Returns a copy made under the lock, so callers can walk the lines while logging goes on.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mtx_);
        return lines_;
    }
    // Index of the first line equal to text, -1 when none.
    int index_of(const std::string& text) const {
        // Compares whole lines, so "50.00" does not match "50.00,0.00". Tests compare the returned
        // positions to prove that one step was logged before another.
        const auto all = lines();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == text) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool any_contains(const std::string& text) const {
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        std::lock_guard<std::mutex> lock(mtx_);
        lines_.push_back(msg.utf8_string());
    }

private:
    wxLog* previous_ = nullptr;
    mutable std::mutex mtx_;
    std::vector<std::string> lines_;
};

inline const char* const kNetParameter = "-1,-1,-1,-1,-1,1500,-1,-1,-1,3,2,-1,-1,0";

// Every field set; loads and memory as the fake processor and memory files
// of the upload test give them.
inline WEXA::ReportFacts golden_facts() {
    WEXA::ReportFacts f;
    f.App_ver = "3.0";
    // These figures exercise rounding to two decimals: 95123.456 is sent as 95123.46 and 96001.999
    // as 96002.00, while a zero speed still goes out as 0.00.
    f.DL_FTP_speed = 95123.456;
    f.UL_FTP_speed = 40000.4;
    f.DL_NIC_speed = 96001.999;
    f.UL_NIC_speed = 0;
    f.UL_at_DL_Test = 812.5;
    f.DL_at_UL_Test = 1234.567;
    f.User_os = "macOS 12.6";
    f.User_antivir = "null";
    f.nic_name = "en0";
    f.nic_rate = 1000000;
    f.User_localip = "192.168.1.10,2001:db8::5";
    f.User_net_parameter = kNetParameter;
    f.DL_FTP_speed_interval = "95000.10,95246.81";
    f.UL_FTP_speed_interval = "39999.90,40000.90";
    f.DL_NIC_speed_interval = "96000.00,96004.00";
    f.UL_NIC_speed_interval = "40100.00,40101.00";
    f.RTT = "3,4,6";
    f.ul_session = 4;
    f.dl_session = 8;
    f.User_Proxy = "proxy.velmar.example:3128";
    f.CPU = "Intel(R) Core(TM) i7-8700B CPU @ 3.20GHz";
    f.cpu_usage = 50;
    f.core_usage = "50.00,0.00";
    f.iMemFree = 2048;
    f.iMemTotal = 8192;
    f.SystemDriveFreeSpace = 123.25f;
    f.Power = "AC Power,100%,charged";
    f.error_code = "0";
    f.ip_version = 4;
    f.Ipv6_Enable = "B";
    f.Test_Seq = 1;
    f.User_isp = "ZENDRO-NET";
    f.User_wanip = "203.0.113.9";
    // Milliseconds here, seconds with two decimals in the query: 14500 gives 14.50, and 9999
    // rounds up to 10.00.
    f.dDLSuccessTime = 14500;
    f.dULSuccessTime = 9999;
    f.szReportCode = "TK20210415";
    f.Pc_Model = "MacBookPro15,1";
    return f;
}

// The query of golden_facts(), byte for byte (UTF-8).
inline std::string golden_query() {
    // Values stand unescaped, with spaces, commas and UTF-8 text as they are, because this is the
    // text before scrambling. User_pppoe has no counterpart in golden_facts, and HotFix and Exe
    // are sent with empty values rather than left out. The tests compare the whole string, so the
    // order of the keys counts too.
    return "App_ver=3.0"
           "&DL_FTP_speed=95123.46"
           "&UL_FTP_speed=40000.40"
           "&DL_NIC_speed=96002.00"
           "&UL_NIC_speed=0.00"
           "&UL_at_DL_Test=812.50"
           "&DL_at_UL_Test=1234.57"
           "&User_os=macOS 12.6"
           "&User_antivir=null"
           "&User_nic=en0"
           "&user_nic_rate=1000000"
           "&User_pppoe=乙太或無線網路介面"
           "&User_localip=192.168.1.10,2001:db8::5"
           "&User_net_parameter=-1,-1,-1,-1,-1,1500,-1,-1,-1,3,2,-1,-1,0"
           "&DL_FTP_speed_interval=95000.10,95246.81"
           "&UL_FTP_speed_interval=39999.90,40000.90"
           "&DL_NIC_speed_interval=96000.00,96004.00"
           "&UL_NIC_speed_interval=40100.00,40101.00"
           "&RTT=3,4,6"
           "&Tcp_session=4,8"
           "&User_Proxy=proxy.velmar.example:3128"
           "&CPU=Intel(R) Core(TM) i7-8700B CPU @ 3.20GHz"
           "&CPU_usage=50"
           "&Core_Usage=50.00,0.00"
           "&Memory=2048,8192"
           "&HD_FreeSpace=123.25"
           "&Power=AC Power,100%,charged"
           "&error_code=0"
           "&User_IPversion=4"
           "&Test_Seq=1"
           "&User_isp=ZENDRO-NET"
           "&User_wanip=203.0.113.9"
           "&DL_Test_Time=14.50&UL_Test_Time=10.00"
           "&TOVRA=TK20210415"
           "&Pc_Model=MacBookPro15,1"
           "&HotFix="
           "&Exe=";
}

// A record that yields golden_facts() for the IPv4 family (the IPv6 fields
// hold other values, so a mix-up shows).
inline void fill_record(WEXA::gCommon& g) {
    // The processor loads and the IP version are not set here: the caller passes the load samples
    // and the family to send_http_c.
    const WEXA::ReportFacts f = golden_facts();
    g.App_ver = f.App_ver;
    g.DL_FTP_speed = f.DL_FTP_speed;
    g.UL_FTP_speed = f.UL_FTP_speed;
    g.gFtpMeasure.DL_NIC_speed = f.DL_NIC_speed;
    g.gFtpMeasure.UL_NIC_speed = f.UL_NIC_speed;
    g.gFtpMeasure.UL_at_DL_Test = f.UL_at_DL_Test;
    g.gFtpMeasure.DL_at_UL_Test = f.DL_at_UL_Test;
    g.User_os = f.User_os;
    g.User_antivir = f.User_antivir;
    g.iIfIndex_v4 = 4;
    g.iIfIndex_v6 = 9;
    // Equal to iIfIndex_v4, so the en0 name and rate belong in the golden query; utun3 with its
    // 10000 must not appear there.
    g.iIfIndexInUse = 4;
    g.szNicName_v4 = "en0";
    g.gdwSpeed_v4 = 1000000;
    g.gdwMTU_v4 = 0;
    g.szNicName_v6 = "utun3";
    g.gdwSpeed_v6 = 10000;
    g.gdwMTU_v6 = 1280;
    g.User_localip = f.User_localip;
    g.User_net_parameter = f.User_net_parameter;
    g.gFtpMeasure.DL_FTP_speed_interval = f.DL_FTP_speed_interval;
    g.gFtpMeasure.UL_FTP_speed_interval = f.UL_FTP_speed_interval;
    g.gFtpMeasure.DL_NIC_speed_interval = f.DL_NIC_speed_interval;
    g.gFtpMeasure.UL_NIC_speed_interval = f.UL_NIC_speed_interval;
    g.gICMPinfo.szICMP4Result = "3,4,6";
    g.gICMPinfo.szICMP6Result = "7,9,12";
    g.gFtpPara.ul_session = 4;
    g.gFtpPara.dl_session = 8;
    // The proxy is read from this slot of szText, not from a field of its own.
    g.gRegistryInfo.szText[5] = f.User_Proxy;
    g.CPU = f.CPU;
    g.iMemFree = f.iMemFree;
    g.iMemTotal = f.iMemTotal;
    g.SystemDriveFreeSpace = f.SystemDriveFreeSpace;
    g.Power = f.Power;
    // Sent as error_code: 0 for an IPv4 report, 7 for an IPv6 one.
    g.ucFtpResult_v4 = 0;
    g.ucFtpResult_v6 = 7;
    g.Ipv6_Enable = "B";
    g.Test_Seq = 1;
    g.SetUserIsp(f.User_isp);
    g.wan_ipv4 = "203.0.113.9";
    g.wan_ipv6 = "2001:db8::9";
    g.gFtpMeasure.dDLSuccessTime = f.dDLSuccessTime;
    g.gFtpMeasure.dULSuccessTime = f.dULSuccessTime;
    g.szReportCode = f.szReportCode;
    g.Pc_Model = f.Pc_Model;
}

} // namespace reporttest
