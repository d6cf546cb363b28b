// Test support: two network namespaces joined by a veth (the rig's
// netns-pair); a test's own network operations run in the first, servers in
// the second.
#pragma once

#include "rig/portal/standin_client.h"
#include "support/process.h"

#include <cstdlib>
#include <string>

namespace vtest {

inline int Sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

inline std::string NetnsTool() {
    return rig::netns_tool();
}

// The pair itself is the rig's (rig::NetnsPair).
using rig::NetnsPair;

} // namespace vtest
