// Built-in texts of the foundation library. All are compile-time constants,
// so they are ready before any static initialiser runs.
#pragma once

#include <cstdint>

namespace WEXA {

// The service agreement shown when the portal sends none: a title, two
// opening paragraphs and eleven articles (heading "number<TAB>subject", then
// paragraphs), one line per element, each ending in "\r\n"; the title, the
// second opening paragraph and each article's last line end in a second
// "\r\n". Join in element order.
inline constexpr int32_t giAgreementLineLen = 51;
extern const wchar_t* const gMyAgreement[giAgreementLineLen];

// Error captions and texts by error code (0 to 13), letter-pair encoded;
// textDecode gives their UTF-8 bytes. Codes 7, 8 and 10 are the error exits.
inline constexpr int iErrTableLen = 14;
extern const char* const AsErrTitle[iErrTableLen];
extern const char* const AsErrMsg[iErrTableLen];

} // namespace WEXA
