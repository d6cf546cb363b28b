// The local parameter file: the automatic mode and the pass parameters
// that override the portal's.
#pragma once

#include "gCommon.h"

#include <string>

namespace WEXA {

inline const char* const kParaFileName = "Zendro測速軟體.par";
// Reads the parameter file; a file that cannot be opened changes nothing.
void vLoadParaFile(gCommon& com, const std::string& path = kParaFileName);

} // namespace WEXA
