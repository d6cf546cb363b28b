// What the stand-in's pre-test endpoints answer (/app/get_testid2.aspx,
// /app/get_content2.aspx, /app/get_trace_cfg.aspx). In-process tests set them
// directly; a stand-in program reads them from the file named by the
// environment variable RIG_PRETEST_VALUES, lines NAME=VALUE with the value
// percent-decoded:
//   a1.inner=...  a1.agreement=...  a1.setcookie=...  a1.omit=code|agreement
//   a2=...  a2.mode=refuse|html|empty|slow  a2.delay_ms=N  trace=...
// Key-value texts are the inner pairs key=value separated by ";".
#pragma once

#include <string>

namespace rig {

struct PretestValues {
    std::string a1_inner = "ver_server=3.0;ver_min=2.0;update_url=http://www.velmar.example/new;"
                           "Ipv6_Enable=B;announcement=EMPTY;Whois_Server1=whois.velmar.example;"
                           "wan_ip=203.0.113.9";
    // No ASCII ";" in it: it would split the outer pairs.
    std::string a1_agreement = "Velmar test service agreement.\rSecond line, with = sign.";
    std::string a1_setcookie = "sid=a1cookie; path=/";
    std::string a1_omit; // "code" or "agreement": leave that outer key out
    std::string a2 = "test_permission=T;url=ftp.velmar.example;uid=tester;pwd=s3cret;"
                     "ul_duration=12;dl_duration=8;timeout=20;ul_session=2;dl_session=4;"
                     "Test_upbound=900000.5;user_rate=12288,4096;dl_path=/d.bin;ul_path=/up;"
                     "report_url=http://portal.velmar.example/r;HotFix=KB1;Exe=A,B";
    std::string a2_mode; // "", "refuse", "html", "empty", "slow"
    int a2_delay_ms = 3000;
    std::string trace = "Test_Allow=T;Default_URL=v1.velmar.example,v2.velmar.example;"
                        "DNS_List=192.0.2.1;Tracetcp_port=8443;MTR_Interval=500";
};

PretestValues pretest_values();
void set_pretest_values(const PretestValues& values);
// Reads a values file over the defaults; false when it cannot be read.
bool load_pretest_values(const std::string& path, PretestValues& values);

} // namespace rig
