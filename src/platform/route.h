// The kernel's answer to "which interface would reach this address", asked
// over rtnetlink (the network namespace of the calling thread).
#pragma once

#include <string>

namespace WEXA::PLATFORM {

struct RouteInfo {
    std::string ifname;
    int ifindex = 0;
    std::string gateway; // empty for a directly reachable destination
    std::string source;  // preferred source address, when the kernel names one
};

// family is AF_INET or AF_INET6; dest a numeric address of that family.
// On failure returns false and a short reason in err.
bool route_get(int family, const std::string& dest, RouteInfo& out, std::string& err);

} // namespace WEXA::PLATFORM
