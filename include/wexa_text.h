// The one home of the conversions between the toolkit's strings and bytes,
// and of the small number reader of command output. Headless.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace WEXA {

// The locale's multibyte form; "" when the locale cannot express the text.
std::string szLocaleBytes(const wxString& text);
// The locale's multibyte form, or UTF-8 when the locale cannot express the
// text (a line is kept readable rather than lost).
std::string szLocaleOrUtf8Bytes(const wxString& text);
// Bytes read as UTF-8, or byte for byte as Latin-1 when they are not UTF-8
// (outside bytes need not be UTF-8; the text is kept rather than lost).
wxString szFromBytes(const std::string& bytes);
// Bytes read in the locale's multibyte form, every one of them (a zero byte
// too); empty when the locale cannot read them.
wxString szFromLocaleBytes(const std::string& bytes);

// Decimal value as atoi reads it: leading blanks, a sign, digits up to the
// first other character, 0 without digits; saturates at the int64 limits.
int64_t atoi_like(const wxString& text);
int64_t atoi_like(std::string_view bytes);

} // namespace WEXA
