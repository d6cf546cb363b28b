// Parsers of command output: interface, link-rate and MTU lines, the ping
// summary, power lines, and the ping line rewriting of the platform layer.
#include "fuzz_input.h"
#include "measure/inspect.h"
#include "platform/syscmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    const auto pieces = fuzz::Pieces(data, size, 64);
    std::vector<wxString> lines;
    for (const std::string& p : pieces) {
        const wxString line = fuzz::Text(p);
        wxString name;
        uint32_t figure = 0;
        (void)WEXA::parse_interface_line(line, name);
        (void)WEXA::parse_link_rate_line(line, figure);
        (void)WEXA::parse_mtu_line(line, figure);
        (void)WEXA::parse_ping_summary(line);
        (void)WEXA::atoi_like(line);
        (void)WEXA::PLATFORM::ping_rewrite_line(p);
        lines.push_back(line);
    }
    (void)WEXA::count_active_lines(lines);
    (void)WEXA::power_from_pmset(lines, lines.back());
    return 0;
}
