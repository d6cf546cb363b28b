// The buffer sizes and session counts of the passes, by the user's rates.
#pragma once

#include "gCommon.h"

#include <wx/string.h>

namespace WEXA {

// Sizing by a rates text "download,upload" in kbit/s.
void vSetBufferSizeAndSession(FtpTestPara& para, const wxString& rates);

} // namespace WEXA
