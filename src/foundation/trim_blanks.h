// Strips the blanks around a field of command output. Only U+0020 counts:
// tabs and line ends are part of the field.
#pragma once

#include <wx/string.h>

namespace WEXA {

inline wxString trim_blanks(const wxString& text) {
    const size_t first = text.find_first_not_of(wxUniChar(' '));
    if (first == wxString::npos) {
        return wxString();
    }
    const size_t last = text.find_last_not_of(wxUniChar(' '));
    return text.substr(first, last - first + 1);
}

} // namespace WEXA
