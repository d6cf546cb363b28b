// The ticket code of the provider's TOVRA ticket system: Base64 text of four
// data fields and a check field joined by ":", checked against an MD5 digest
// of the data fields. Headless: the ticket dialog only asks and shows.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

namespace WEXA {

// The code travels unescaped in the report query, so nothing longer or
// outside the Base64 alphabet is ever accepted.
inline constexpr std::size_t kTicketCodeMaxLength = 256;

inline const char* const kB64SizeError = "Input data size is not a multiple of 4";
inline const char* const kB64CharError = "Input data holds a character outside the Base64 alphabet";

// Standard Base64 decoding into out. Returns "" on success, kB64SizeError
// when the length is not a multiple of 4 and kB64CharError for a character
// outside the alphabet; out is left empty on either error. "=" counts as 0
// wherever it stands and shortens the output only in the last two places.
std::string b64decode(const std::string& in, std::string& out);

// Standard alphabet, length a multiple of 4, "=" only as one or two final
// padding characters.
bool bStrictBase64(const std::string& text);

// Blank, tab, line feed, vertical tab, form feed and carriage return
// removed at both ends.
std::string trim_space(const std::string& text);

enum class TicketVerdict {
    Pass,
    NotBase64,    // not strict Base64 (an empty text included)
    TooLong,      // more than kTicketCodeMaxLength characters
    FieldCount,   // does not decode to five or six fields
    CheckMismatch // the check field is not part of the digest
};

struct TicketCheck {
    TicketVerdict verdict = TicketVerdict::NotBase64;
    // The trimmed code as a wide text: what is stored once confirmed.
    wxString szCodeText;
    bool bPass() const { return verdict == TicketVerdict::Pass; }
};

// The check of a typed code (the caller has already refused an empty text).
TicketCheck checkTicketCode(const wxString& typed);

// The digest D the check field must be part of, from the decoded fields
// (five or six); "" for any other count.
wxString szTicketDigest(const wxString& decoded);

const char* szTicketVerdictName(TicketVerdict verdict);

} // namespace WEXA
