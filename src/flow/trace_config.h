// The trace configuration: whether the route tracing may run, and its
// lists, ports and time limits.
#pragma once

#include "flow/portal.h"
#include "gCommon.h"

#include <wx/string.h>

#include <cstddef>

namespace WEXA {

// Bounds of the two lists, far above any real configuration: the items a
// list keeps over all exchanges, and the items of a list traced after an
// exchange (the rest only counted).
inline constexpr std::size_t kMaxTraceListItems = 1024;
inline constexpr std::size_t kMaxTracedListItems = 32;

wxString http_GetTraceConfig(gCommon& com, const PortalAddress& at = {});
// Parses a reply into gTraceCfg; returns the value given to Test_Allow.
bool getpara_tracecfg(gCommon& com, const wxString& reply);
// The exchange; sets Test_Allow. Never throws.
void send_http_GetTraceConfig(gCommon& com, const PortalAddress& at = {});

} // namespace WEXA
