// Our stand-in for the macOS commands the inspection runs ("ifconfig",
// "route", "sw_vers", "pmset", "ping", "ping6"). It prints, from Linux
// facts, the lines the parsers read, in the shapes macOS prints them.
#pragma once

#include "platform/sysread.h"

#include <ostream>
#include <string>
#include <vector>

namespace WEXA::PLATFORM {

// args[0] is the command name, the rest its arguments. root is the tree the
// facts are read from ("/" live). Returns the exit status.
int syscmd_dispatch(const std::vector<std::string>& args, const std::string& root,
                    std::ostream& out, std::ostream& err);

// The pieces of the stand-in that tests look at on their own.
int syscmd_ifconfig(const std::vector<std::string>& args, const std::string& root,
                    std::ostream& out, std::ostream& err);
int syscmd_sw_vers(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
                   std::ostream& err);
int syscmd_pmset(const std::vector<std::string>& args, const std::string& root, std::ostream& out,
                 std::ostream& err);
int syscmd_route(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// macOS ping options (-c count, -i wait, -t timeout) to those of iputils
// ping. family is AF_INET or AF_INET6; the target must be a numeric address
// of that family. On bad arguments returns false with a message in err.
bool ping_translate(const std::vector<std::string>& args, int family,
                    std::vector<std::string>& iputilsArgs, std::string& err);

// iputils' summary line in the macOS shape; every other line unchanged.
std::string ping_rewrite_line(const std::string& line);

// The "ifconfig" text for one interface (verbose adds index and link rate).
std::string ifconfig_block(const NetIfFacts& f, bool verbose);

} // namespace WEXA::PLATFORM
