// Inspection of the machine and its network: the interface, route, OS and
// power commands run through our stand-in program, their parsers, and the collectors that store the
// facts in the settings record. Headless: the window's members of the same
// names call these.
#pragma once

#include "gCommon.h"
#include "wexa_text.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace WEXA {

// ---- Command runner ----

// What a collector sees of one command: standard output line by line (line
// ends removed) and standard error joined without separators. A command that
// could not start reads as empty output, its error text "cannot start PATH".
struct CmdOutput {
    bool bStarted = false;
    std::vector<wxString> lines;
    wxString err;
};

// Runs one command given as its words, e.g. {"ifconfig", "-v", name}; each
// word is one argument, whatever it holds.
using CommandRunner = std::function<CmdOutput(const std::vector<std::string>& words)>;

// The stand-in program started by absolute path, bounded to 10 s.
CmdOutput run_syscmd(const std::vector<std::string>& words);

// Any program by absolute path (argv[0]) with the same bound and decoding.
CmdOutput run_argv_output(const std::vector<std::string>& argv);

// The runner every collector uses; tests put their own in place.
CommandRunner& command_runner();

// Root of the fact tree the readers use ("/" live); tests use fixtures.
std::string& fact_root();

// ---- Parsers of the command lines ----

// atoi_like (the number reader of command output) lives in wexa_text.h.

// Lines of "ifconfig" that contain "status: active".
uint8_t count_active_lines(const std::vector<wxString>& lines);

// A route line holding "interface:": true, with the name from index 13 on
// (empty for a shorter line). Other lines: false.
bool parse_interface_line(const wxString& line, wxString& name);

// A "link rate:" line of four blank-separated pieces with a Gbps, Mbps or
// Kbps unit: true with the rate in kbit/s (fraction dropped before scaling).
bool parse_link_rate_line(const wxString& line, uint32_t& kbps);

// A line with " mtu ": true with the piece after "mtu" (last one wins).
bool parse_mtu_line(const wxString& line, uint32_t& mtu);

struct PingFigures {
    int64_t lMin = 0;
    float fAvg = 0;
    int64_t lMax = 0;
    wxString szResult; // "%ld,%.0f,%ld"
};
// The "round-trip ... = a/b/c/d ms" summary; nullopt for any other line.
std::optional<PingFigures> parse_ping_summary(const wxString& line);

// "pmset -g ps" output to the Power text ("1,8", "0,1", ... "255,255").
// Prints "Battery Power", the words read and the percentage on standard
// output for the diagnostic log; the error text is traced when not empty.
wxString power_from_pmset(const std::vector<wxString>& lines, const wxString& err);

// The local address text: IPv4, "," IPv6, either alone, or "169.254.0.1".
wxString local_ip_text(const std::vector<wxString>& v4, const std::vector<wxString>& v6,
                       wxString& first4, wxString& first6);

// ---- Collectors (write the given settings record and one trace line each) ----

uint8_t iCountNicActive();
void vGetNicName(gCommon& com);
void vGetNicLinkRate(gCommon& com);
void get_local_interfaces(gCommon& com);
void vGetIpHlpInfo(gCommon& com);

void vGetOSInfo(gCommon& com);
wxString szGetKernelInfo();
void vGetCPUName(gCommon& com);
void vGetBattery(gCommon& com);
void vGetMemInfo(gCommon& com);
void vGetSystemInfo(gCommon& com);
uint64_t userAvailableFreeSpace();
void vGetRegistryInfo(gCommon& com);
void vGetNetshState(gCommon& com);
// Started every third tick on a thread of its own; collects nothing.
void vGetSystemResource();

// Free space of a volume in whole GiB (0 when statvfs fails).
float free_space_gib(const char* path);
// Available blocks times fragment size, in whole GiB.
float free_gib(uint64_t availBlocks, uint64_t fragSize);

// ---- Ping ----

void run_icmp(gCommon& com);
void run_icmp_v4(gCommon& com);
void run_icmp_v6(gCommon& com);

// ---- Processor load ----

// Both arrays get one zero element per processor; the record's ucCpuCount
// is set.
void start_compute_cpu_loading(gCommon& com, std::vector<CpuLoadingInfo>& vecStart,
                               std::vector<CpuLoadingInfo>& vecFinish);
// One sample: per-processor figures into the array the tag names ("start" /
// "finish", case-sensitive), never past its size; totals into info.
void get_cpu_sample(std::vector<CpuLoadingInfo>& vecStart, std::vector<CpuLoadingInfo>& vecFinish,
                    CpuLoadingInfo* info, const wxString& tag);

} // namespace WEXA

// The window asks for the count before anything else exists.
using WEXA::iCountNicActive;
