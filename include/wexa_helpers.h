// String, key-value and time helpers shared by every part of the program.
#pragma once

#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

namespace WEXA {

// Portal replies and name resolutions are read through this map. The key
// order is a plain comparison of character codes: keys are case-sensitive
// and blanks belong to them.
using KeyValMap = std::map<wxString, wxString>;
using PieceList = std::vector<wxString>;

// Every separator ends one piece, so empty pieces stay and a trailing
// separator gives an empty last piece. An empty text gives no piece; an empty
// separator gives the whole text as the one piece.
PieceList split(const wxString& text, const wxString& sep);

// "k=v;k2=v2" to a map. Empty pairs and pairs without "=" are skipped; the
// value is everything after the first "="; a repeated key appends its value
// to the earlier one with nothing between them.
KeyValMap processkeyval(const wxString& text);

// The value stored under exactly that key, "" when absent.
wxString getvalfromkey(KeyValMap map, const wxString& key);

// 1: "3.0", 2: "3.0.3", anything else: "3.0.3.0".
wxString GetAppVersion(int type);

// Local time as "YYYY-MM-DD hh:mm:ss"; "error" when local time is unknown.
std::string getCurrentSystemTime();

// Appends "<time>,<text>" to the file; 0 when it could be opened, else -1
// with "Couldn't open <path>" on standard error.
int writeLog(const std::string& path, const wxString& text);

// Replaces every occurrence; text brought in by a replacement is not searched
// again. An empty search text changes nothing.
void ReplaceStringInPlace(std::string& subject, const std::string& search,
                          const std::string& replace);

// Interface index by name, 0 when there is no such interface.
unsigned int getifindex(const char* name);

bool is_valid_ipv4(const char* text);
bool is_valid_ipv6(const char* text);

} // namespace WEXA
