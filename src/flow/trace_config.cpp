/*
 * Asks the portal whether the route tracing may run and with which settings, and stores the answer
 * in com.Test_Allow and com.gTraceCfg. send_http_GetTraceConfig fetches the text and hands it to
 * getpara_tracecfg, which reads the permission first and the lists, numbers and report address
 * only if it is granted. An absent or unusable setting gets a default, whereas a missing reply or
 * an exception turns the tracing off. The two lists grow from one exchange to the next within a
 * fixed bound.
 */
#include "flow/trace_config.h"

#include "flow/pretest_common.h"
#include "flow/test_parameters.h"

#include "velmar_settings.h"
#include "wexa_helpers.h"

#include <wx/tokenzr.h>

#include <algorithm>
#include <string>

namespace WEXA {

using namespace pretest;

namespace {

// Appends the pieces of `value` while the list has room; returns how many
// found it full. Those are still read, one at a time, to be counted.
std::size_t append_pieces(TextList& list, const wxString& value) {
    std::size_t dropped = 0;
    // For a delimiter that is not white space the default mode returns empty pieces in the middle,
    // so "a,,b" gives three pieces, the second one empty.
    wxStringTokenizer tok(value, ",", wxTOKEN_DEFAULT);
    while (tok.HasMoreTokens()) {
        const wxString piece = tok.GetNextToken();
        // Tested for each piece against the whole list, earlier exchanges included: with 1020
        // items held, 10 new pieces add 4 and count 6 as dropped.
        if (list.size() < kMaxTraceListItems) {
            list.push_back(piece);
        } else {
            ++dropped;
        }
    }
    return dropped;
}

// The first items of the list, one line each, then a count of the rest, so
// that a hostile reply cannot flood the trace.
void trace_items(gCommon& com, const char* key, const TextList& list) {
    // Counts from the front of the list, not from the pieces just added. A list of 40 items gives
    // 32 lines and then "8 more not traced".
    const std::size_t shown = std::min(list.size(), kMaxTracedListItems);
    for (std::size_t i = 0; i < shown; ++i) {
        com.vSavelog(list[i]);
    }
    if (list.size() > shown) {
        com.vSavelog(wxString("[getpara_tracecfg]") + key + ": " +
                     std::to_string(list.size() - shown) + " more not traced");
    }
}

void trace_dropped(gCommon& com, const char* key, std::size_t dropped) {
    if (dropped > 0) {
        com.vSavelog(wxString("[getpara_tracecfg]") + key + ": " + std::to_string(dropped) +
                     " not kept, " + std::to_string(kMaxTraceListItems) + " at most");
    }
}

int64_t trace_number(const wxString& value, int64_t fallback) {
    // Parsed into a local, so nothing of a failed parse reaches the result: "5" gives 5, while an
    // empty value or "5s" gives the fallback.
    int64_t v = 0;
    if (value.empty() || !parse_signed_whole(ascii_of(value), v)) {
        return fallback;
    }
    return v;
}

} // namespace

wxString http_GetTraceConfig(gCommon& com, const PortalAddress& at) {
    return portal_get(com, "GetTraceConfig", at.host, a2_target(com, "/app/get_trace_cfg.aspx"),
                      false, at.service);
}

bool getpara_tracecfg(gCommon& com, const wxString& reply) {
    const wxString decoded = decodemessage(reply);
    com.vSavelog(decoded);
    const KeyValMap map = processkeyval(decoded);
    // A refusal returns before gTraceCfg is touched, so it keeps what an earlier exchange stored.
    if (!getvalfromkey(map, "Test_Allow").Contains("T")) {
        com.Test_Allow = false;
        com.vSavelog("Test_Allow=F");
        return false;
    }
    com.Test_Allow = true;
    com.vSavelog("Test_Allow=T");
    TraceConfigInfo& cfg = com.gTraceCfg;
    // Both ways append and neither clears the field, so values of earlier exchanges stay in front.
    // The defaults are added without being traced item by item; only dropped ones are reported.
    auto list = [&](const char* key, TextList& field, const char* defaults) {
        const wxString value = getvalfromkey(map, key);
        if (value.empty()) {
            trace_dropped(com, key, append_pieces(field, defaults));
            return;
        }
        const std::size_t dropped = append_pieces(field, value);
        trace_items(com, key, field);
        trace_dropped(com, key, dropped);
    };
    list("Default_URL", cfg.Default_URL, VELMAR_TRACE_DEFAULT_URLS);
    list("DNS_List", cfg.DNS_List, VELMAR_TRACE_DEFAULT_DNS);
    cfg.Tracetcp_port = trace_number(getvalfromkey(map, "Tracetcp_port"), 443);
    cfg.MTR_Interval = trace_number(getvalfromkey(map, "MTR_Interval"), 1000);
    cfg.MTR_Run_Time = trace_number(getvalfromkey(map, "MTR_Run_Time"), 180);
    cfg.MTR_Size = trace_number(getvalfromkey(map, "MTR_Size"), 64);
    cfg.MTR_PL_Timeout = trace_number(getvalfromkey(map, "MTR_PL_Timeout"), 1000);
    cfg.Timeout_Nslookup = trace_number(getvalfromkey(map, "Timeout_Nslookup"), 5);
    cfg.Timeout_Tracetcp = trace_number(getvalfromkey(map, "Timeout_Tracetcp"), 30);
    cfg.Timeout_MTR = trace_number(getvalfromkey(map, "Timeout_MTR"), 200);
    cfg.Timeout_Netstat = trace_number(getvalfromkey(map, "Timeout_Netstat"), 5);
    const wxString report = getvalfromkey(map, "Report_URL");
    cfg.Report_URL = report.empty() ? wxString(VELMAR_TRACE_REPORT_URL) : report;
    com.vSavelog(wxString::FromUTF8("完成擷取get_trace_cfg參數"));
    return true;
}

void send_http_GetTraceConfig(gCommon& com, const PortalAddress& at) {
    try {
        com.vSavelog("send_http_GetTraceConfig");
        const wxString reply = http_GetTraceConfig(com, at);
        // The marker stands in the reply text when the request failed, so it has to be looked for
        // before the text is parsed.
        if (!reply.Contains(portal_marker("GetTraceConfig"))) {
            com.Test_Allow = getpara_tracecfg(com, reply);
        } else {
            com.Test_Allow = false;
            com.vSavelog(wxString::FromUTF8("get trace cfg失敗:Webservice連接失敗"));
        }
        com.vSavelog("end send_http_GetTraceConfig");
    } catch (...) {
        // getpara_tracecfg sets Test_Allow to true before it reads the settings. Without this
        // reset, an exception on the way would leave the tracing allowed with a half-filled
        // configuration.
        com.Test_Allow = false;
        trace_exception(com, "send_http_GetTraceConfig");
    }
}

} // namespace WEXA
