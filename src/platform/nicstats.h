// Byte counters of one network interface, read from the system.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <map>

namespace WEXA {

// Counter map with the keys "ibytes" (received) and "obytes" (sent): the
// interface's 64-bit totals, both -1 (all bits set) when the index matches no
// interface or the query fails.
using NicStats = std::map<wxString, uint64_t>;

NicStats GetNICStats(unsigned int ifindex);

} // namespace WEXA
