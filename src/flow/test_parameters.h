// The test parameters: the portal's exchange, its parsing with the
// built-in fall-back, and the password mask of its trace line.
#pragma once

#include "flow/portal.h"
#include "gCommon.h"

#include <wx/string.h>

namespace WEXA {

// How the test-parameter exchange ended.
enum class ParaOutcome {
    Parameters,       // the portal's parameters are stored
    Fallback,         // no reply: the built-in parameters (iAppErrCode 16), the run goes on
    PermissionRefused // no test permission: error exit 10, nothing further runs
};

// "/app/get_content2.aspx" with App_ver, Isp (only when known), wan_ipv4 and
// wan_ipv6; the trace configuration uses the same query on its own path.
wxString a2_target(const gCommon& com, const wxString& path = "/app/get_content2.aspx");
wxString http_a2(gCommon& com, const PortalAddress& at = {});
// Parses a reply; on a refusal it has set iAppErrCode to 10 and written
// nothing else.
ParaOutcome getpara_a2(gCommon& com, const wxString& reply);
void getpara_a2_default(gCommon& com);
// The decoded a2 text with every "pwd" value masked.
wxString mask_password_pairs(const wxString& keyvals);
inline const char* const kPasswordMask = "********";

// The thread body of the exchange. Never throws (a failure counts as no reply).
ParaOutcome send_http_a2(gCommon& com, const PortalAddress& at = {});
// send_http_a2 on a thread of its own, joined.
ParaOutcome get_ftp_para(gCommon& com, const PortalAddress& at = {});

} // namespace WEXA
