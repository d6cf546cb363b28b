// What the exchanges before the test share: strict number reading, the
// multibyte texts read from a file or a server, and the trace line of a stopped exchange.
#pragma once

#include "gCommon.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace WEXA::pretest {

// No test time longer than this is used, from the portal or the file.
inline constexpr uint64_t kMaxDurationSeconds = 300;

// A WHOIS answer's or a parameter file's multibyte text, up to its first
// zero byte as such texts have always been read.
wxString widen(const std::string& text);

bool is_digit(char c);
// The whole text as digits only (no sign, no blanks), without overflow.
bool parse_unsigned_whole(const std::string& s, uint64_t& out);
// The whole text as [sign] digits, without overflow.
bool parse_signed_whole(const std::string& s, int64_t& out);
// The whole text as a decimal number: [sign] digits [. digits] or
// [sign] . digits, with an optional exponent. Never "inf", "nan" or hex.
bool parse_decimal_whole(const std::string& s, double& out);
// The text as ASCII bytes; a text with any other character reads as one
// control byte, which no number rule accepts.
std::string ascii_of(const wxString& text);

// The trace line of an exchange that an exception stopped; call it inside a
// catch block only.
void trace_exception(const gCommon& com, const char* who);

} // namespace WEXA::pretest
