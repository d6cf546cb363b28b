// Portal exchanges before the test: the version check with the agreement
// text and the ISP lookup, the test parameters with their fall-back and the
// buffer sizing, the local parameter file, and the trace configuration.
// Headless: each decision is a function of texts and record fields, and the
// exchanges take the portal's host and port so tests can reach a stand-in.
#pragma once

#include "flow/portal.h"
#include "flow/run_states.h"
#include "gCommon.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace WEXA {

// Where the portal's requests go; the program uses the built-in host, port 80.
// The session cookie is the HTTP client's, in the record behind gpCom.
struct PortalAddress {
    std::string host = portal_host();
    std::string service = "80";
};

// ---- Version check, agreement and ISP lookup ----

// The screen a decision leads to; the window enters it through its poster:
// ver_fail -> vStateVerFail, ver_alarm -> vStateVerAlarm,
// announce -> vStateAnnounce, test -> vStateTest; none enters nothing.
// The values are those of the states the screens enter.
enum class NextScreen : int32_t {
    none = 0,
    ver_fail = STATE_VERFAIL,
    ver_alarm = STATE_VERALARM,
    announce = STATE_ANNOUNCE,
    test = STATE_TEST,
};

// A version text read locale-free as [blanks] digits [. digits]; anything
// else reads as 0 ("3.0.3" is 3.0).
double version_number(const wxString& text);

// The built-in agreement: the lines of gMyAgreement joined.
wxString built_in_agreement();

// The download page of the version screens: update_url, or the built-in page
// when the portal named none.
wxString update_page(const gCommon& com);

// Compares App_ver with ver_min and ver_server and copies the agreement for
// the agreement screen; in the automatic mode it sets bAgreed.
NextScreen ver_check(gCommon& com);
// The choice by type (the run uses 3): see the table in the implementation.
NextScreen show_agreement(gCommon& com, int type);

// GET /app/get_testid2.aspx?APP_Platform=mac&App_ver=...: the reply text
// (carriage returns as blanks) or "error_http_a1".
wxString http_a1(const gCommon& com, const PortalAddress& at = {});
// Stores the outer and inner keys of a reply, then decides by ver_check.
NextScreen getpara_a1(gCommon& com, const wxString& reply);
// The fall-back when the portal gave no reply: test type "D", the built-in
// agreement unless it was accepted before, then show_agreement(3).
NextScreen a1_fallback(gCommon& com);

// The network name from a WHOIS answer: the text after the first "netname:"
// up to the next line feed, trimmed; false when there is none.
bool whois_netname(const std::string& answer, std::string& name);
// A name fit to travel in the report query: printable ASCII without "&", ";"
// or "=", at most 64 characters.
bool usable_isp_name(const std::string& name);
// The WHOIS query text: wan_ip when the whole of it is an IP address.
std::optional<std::string> whois_query(const gCommon& com);
// Asks Whois_Server1..3 in turn about wan_ip (nothing when it is no address); stores the network
// name through SetUserIsp when one is found and usable. whois_service is "43".
void get_isp(gCommon& com, const std::string& whois_service = "43");

// How the version request ended: the next screen, and whether the portal
// gave a usable reply (only then is the network name looked up).
struct A1Result {
    NextScreen next = NextScreen::none;
    bool replied = false;
};
// The version-check thread body up to its decision: trace, request, then
// the reply's decision or the fall-back. No WHOIS lookup, no end line.
// Never throws: a failure on the way counts as no reply.
A1Result version_exchange(gCommon& com, const PortalAddress& at = {});

// The whole version-check thread body: version_exchange, then
// enter called once with the next screen (the window queues the poster
// there), then the WHOIS lookup after a usable reply. Never throws.
void send_http_a1(gCommon& com, const std::function<void(NextScreen)>& enter,
                  const PortalAddress& at = {}, const std::string& whois_service = "43");

// ---- Test parameters ----

// How the test-parameter exchange ended.
enum class A2Outcome {
    parameters, // the portal's parameters are stored
    fallback,   // no reply: the built-in parameters (iAppErrCode 16), the run goes on
    refused,    // no test permission: error exit 10, nothing further runs
};

// "/app/get_content2.aspx" with App_ver, Isp (only when known), wan_ipv4 and
// wan_ipv6; the trace configuration uses the same query on its own path.
wxString a2_target(const gCommon& com, const wxString& path = "/app/get_content2.aspx");
wxString http_a2(const gCommon& com, const PortalAddress& at = {});
// Parses a reply; on refused it has set iAppErrCode to 10 and written nothing
// else.
A2Outcome getpara_a2(gCommon& com, const wxString& reply);
void getpara_a2_default(gCommon& com);
// Sizing by a rates text "download,upload" in kbit/s.
void vSetBufferSizeAndSession(FtpTestPara& para, const wxString& rates);
// The decoded a2 text with every "pwd" value masked.
wxString mask_password_pairs(const wxString& keyvals);
inline const char* const kPasswordMask = "********";

// The thread body of the exchange. Never throws (a failure counts as no reply).
A2Outcome send_http_a2(gCommon& com, const PortalAddress& at = {});
// send_http_a2 on a thread of its own, joined.
A2Outcome get_ftp_para(gCommon& com, const PortalAddress& at = {});

// ---- Parameter file ----

inline const char* const kParaFileName = "Zendro測速軟體.par";
// Reads the parameter file; a file that cannot be opened changes nothing.
void vLoadParaFile(gCommon& com, const std::string& path = kParaFileName);

// ---- Trace configuration ----

wxString http_GetTraceConfig(const gCommon& com, const PortalAddress& at = {});
// Parses a reply into gTraceCfg; returns the value given to Test_Allow.
bool getpara_tracecfg(gCommon& com, const wxString& reply);
// The exchange; sets Test_Allow. Never throws.
void send_http_GetTraceConfig(gCommon& com, const PortalAddress& at = {});

} // namespace WEXA
