// Operating system, processor, power, memory and disk facts.
#include "measure/inspect.h"
#include "wexa_text.h"

#include "foundation/trim_blanks.h"
#include "gCommon.h"
#include "platform/sysread.h"
#include "wexa_helpers.h"

#include <wx/intl.h>

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <optional>
#include <sstream>
#include <vector>
#include <sys/statvfs.h>
#include <unistd.h>

namespace WEXA {

namespace {

void log(const wxString& s) {
    gCommon::vSavelog(s);
}

// Joins without separators; a command that could not start gives an empty text.
wxString join_lines(const CmdOutput& o) {
    wxString s;
    for (const auto& l : o.lines) {
        s += l;
    }
    return s;
}

} // namespace

wxString szGetKernelInfo() {
    const std::string release = PLATFORM::read_kernel_release(fact_root());
    log(wxString::Format(wxGetTranslation("[szgetKernelInfo] osrelease:%s"), wxString(release)));
    const std::string type = PLATFORM::read_kernel_type(fact_root());
    log(wxString::Format(wxGetTranslation("[szgetKernelInfo] ostype:%s"), wxString(type)));
    return wxString(type) + " " + wxString(release);
}

void vGetOSInfo(gCommon& com) {
    const CmdOutput ver = command_runner()({"sw_vers", "-productVersion"});
    const CmdOutput name = command_runner()({"sw_vers", "-productName"});
    const wxString verOut = join_lines(ver);
    const wxString nameOut = join_lines(name);
    log("[vGetOSInfo] ProductName:" + nameOut + "\nerrName:" + name.err + "\nProductVer:" + verOut +
        "\nerrVer:" + ver.err);
    // The result reads "name version(type release)". szGetKernelInfo runs inside this expression,
    // so its two trace lines follow the one above.
    com.User_os = trim_blanks(nameOut) + " " + trim_blanks(verOut) + "(" + szGetKernelInfo() + ")";
}

void vGetCPUName(gCommon& com) {
    const std::string brand = PLATFORM::read_cpu_brand(fact_root());
    log(wxString::Format(wxGetTranslation("[vGetCPUName] cputype:%s"), wxString(brand)));
    com.CPU = wxString(brand);
}

// Builds "line,flag". A line with "AC Power" settles it as "1,8" at once, even after a battery
// line; with neither source found both stay "255".
wxString power_from_pmset(const std::vector<wxString>& lines, const wxString& err) {
    wxString source;
    wxString line = "255";
    wxString flag = "255";
    wxString joined;
    for (const auto& l : lines) {
        if (l.Contains("AC Power")) {
            source = "AC";
            line = "1";
            flag = "8";
            break;
        }
        if (l.Contains("Battery Power")) {
            source = "Battery";
        }
        joined += l;
    }
    if (!err.empty()) {
        log("[vGetBattery]Error:" + err);
    }
    if (source.Contains("Battery")) {
        std::printf("Battery Power\n");
        line = "0";
        std::istringstream words(szLocaleBytes(joined));
        std::string w;
        // Stands when no word holds a percent sign, so battery power without a figure gives "0,4".
        flag = "4";
        while (words >> w) {
            std::printf("%s\n", w.c_str());
            const auto pct = w.find('%');
            if (pct == std::string::npos) {
                continue;
            }
            // A word like "85%;" is cut at the percent sign and read as 85; the loop ends after
            // it, so later percentages are ignored.
            const long p = static_cast<long>(atoi_like(wxString(w.substr(0, pct))));
            std::printf("percentage: %ld\n", p);
            // The bands are 67 and up: 1; 33 to 66: 0; 5 to 32: 2; 4 and below: 4. Thus 50 % on
            // battery gives "0,0" and 20 % gives "0,2".
            if (p >= 67) {
                flag = "1";
            } else if (p <= 4) {
                flag = "4";
            } else if (p > 32) {
                flag = "0";
            } else {
                flag = "2";
            }
            break;
        }
        std::fflush(stdout);
    }
    return line + "," + flag;
}

void vGetBattery(gCommon& com) {
    const CmdOutput o = command_runner()({"pmset", "-g", "ps"});
    com.Power = power_from_pmset(o.lines, o.err);
}

void vGetMemInfo(gCommon& com) {
    const long page = PLATFORM::page_size();
    if (page <= 0) {
        std::printf("getting page size error\n");
    }
    const auto vm = page > 0 ? PLATFORM::read_vm_page_counts(fact_root(), page) : std::nullopt;
    if (page > 0 && !vm) {
        std::printf("failed to get VM statistics\n");
    }
    std::fflush(stdout);
    if (page <= 0 || !vm) {
        // Without either figure nothing sound can be said: both are 0.
        com.iMemTotal = 0;
        com.iMemFree = 0;
        return;
    }
    // The total is the sum of four page states, while free memory counts free pages alone. The
    // factors are widened to 64 bits before multiplying: 2097152 pages of 4096 bytes are 2^33
    // bytes, too many for 32 bits, and shifting by 20 gives 8192 MiB.
    const uint32_t pages = vm->free_count + vm->active_count + vm->inactive_count + vm->wire_count;
    com.iMemTotal =
        static_cast<int32_t>((static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)) >> 20);
    com.iMemFree = static_cast<int32_t>(
        (static_cast<uint64_t>(vm->free_count) * static_cast<uint64_t>(page)) >> 20);
}

float free_space_gib(const char* path) {
    struct statvfs st {};
    if (path == nullptr || ::statvfs(path, &st) != 0) {
        return 0;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize and not f_bsize.
    return free_gib(st.f_bavail, st.f_frsize);
}

float free_gib(uint64_t availBlocks, uint64_t fragSize) {
    // The shift comes before the conversion, so the fraction is lost: 1.9 GiB gives 1.
    return static_cast<float>((availBlocks * fragSize) >> 30);
}

namespace {

// The reentrant form: this runs on a thread of its own while other code may
// ask for the account entry too.
std::optional<std::string> home_dir() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 also when there is no entry, hence the test of found. The strings in pw
    // lie in buf, so the path is copied before buf is destroyed. An entry larger than the buffer
    // reads as no home directory.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        pw.pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(pw.pw_dir);
}

} // namespace

void vGetSystemInfo(gCommon& com) {
    vGetMemInfo(com);
    const auto home = home_dir();
    // Measures the volume that holds the user's home directory; without one the figure is 0.
    com.SystemDriveFreeSpace = home ? free_space_gib(home->c_str()) : 0.0f;
    log(wxString::Format("SystemDriveFreeSpace = %.2f",
                         static_cast<double>(com.SystemDriveFreeSpace)));
    log("Finish GetSystem info.");
}

// Counts in bytes, unlike free_space_gib. A result of 0 can mean a full volume, no home directory
// or a failed statvfs.
uint64_t userAvailableFreeSpace() {
    const auto home = home_dir();
    struct statvfs st {};
    if (!home || ::statvfs(home->c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

void vGetRegistryInfo(gCommon& com) {
    for (int i = 0; i < 7; ++i) {
        com.gRegistryInfo.szText[i] = i == 5 ? "null" : "-1";
    }
}

namespace {

// One setting: a label containing any of the keys selects the row, and the first of its values
// found in the reply gives the code.
struct NetshRow {
    int position; // 1-based place in the result
    std::vector<const wchar_t*> keys;
    std::vector<const char*> values; // the reply code is the index
};

} // namespace

void vGetNetshState(gCommon& com) {
    static const NetshRow rows[] = {
        {1,
         {L"Receive-Side Scaling State", L"接收端的縮放狀態", L"接收端調整狀態"},
         {"disabled", "enabled"}},
        {2, {L"Chimney"}, {"disabled", "enabled", "automatic"}},
        {5, {L"NetDMA"}, {"disabled", "enabled"}},
        {6, {L"DCA"}, {"disabled", "enabled"}},
        {3,
         {L"Receive Window Auto-Tuning Level", L"接收窗口自動調整層級", L"接收視窗自動調整層級"},
         {"disabled", "highlyrestricted", "restricted", "normal"}},
        {4,
         {L"Add-On Congestion Control Provider", L"附加元件壅塞控制提供者",
          L"附加元件阻塞控制提供者"},
         {"none", "ctcp"}},
        {7, {L"RFC 1323"}, {"disabled", "enabled"}},
    };
    // -1 marks a setting that no line named. Slots follow row.position, not the order of the
    // table.
    int codes[7] = {-1, -1, -1, -1, -1, -1, -1};
    const CmdOutput o = command_runner()({"netsh", "int", "tcp", "show", "global"});
    wxString joined;
    for (const auto& l : o.lines) {
        if (l.empty()) {
            continue;
        }
        joined += l;
        const PieceList kv = split(l, ":");
        if (kv.size() != 2) {
            continue;
        }
        // The first row with a matching key takes the line, so a line sets at most one code.
        // "Receive Window Auto-Tuning Level : normal" matches the row at position 3 and sets
        // codes[2] to 3.
        for (const auto& row : rows) {
            bool hit = false;
            for (const wchar_t* k : row.keys) {
                hit = hit || kv[0].Contains(wxString(k));
            }
            if (!hit) {
                continue;
            }
            // A known label with an unlisted value gets the number of values, one past the last
            // code. The search takes the first substring match, so "highlyrestricted" must stand
            // before "restricted", which it contains; otherwise it would get the code of the
            // shorter word.
            int code = static_cast<int>(row.values.size());
            for (std::size_t i = 0; i < row.values.size(); ++i) {
                if (kv[1].Contains(row.values[i])) {
                    code = static_cast<int>(i);
                    break;
                }
            }
            codes[row.position - 1] = code;
            break;
        }
    }
    log(joined);
    com.szNetshState = wxString::Format("%d,%d,%d,%d,%d,%d,%d", codes[0], codes[1], codes[2],
                                        codes[3], codes[4], codes[5], codes[6]);
    log("NetshInfo=" + com.szNetshState);
}

void vGetSystemResource() {}

// Must run before get_cpu_sample, which stores into these arrays without growing them. When the
// ticks cannot be read, both are left empty and the count is 0.
void start_compute_cpu_loading(gCommon& com, std::vector<CpuLoadingInfo>& vecStart,
                               std::vector<CpuLoadingInfo>& vecFinish) {
    vecStart.clear();
    vecFinish.clear();
    const auto ticks = PLATFORM::read_processor_ticks(fact_root());
    const std::size_t n = ticks ? ticks->size() : 0;
    com.ucCpuCount = static_cast<uint8_t>(n);
    if (n == 0) {
        return;
    }
    vecStart.assign(n, CpuLoadingInfo{});
    vecFinish.assign(n, CpuLoadingInfo{});
}

void get_cpu_sample(std::vector<CpuLoadingInfo>& vecStart, std::vector<CpuLoadingInfo>& vecFinish,
                    CpuLoadingInfo* info, const wxString& tag) {
    const auto ticks = PLATFORM::read_processor_ticks(fact_root());
    int64_t sys = 0, user = 0, idle = 0;
    std::vector<CpuLoadingInfo>* target = nullptr;
    // An unknown tag stores no per-processor figures, but info still gets the totals.
    if (tag.Contains("start")) {
        target = &vecStart;
    } else if (tag.Contains("finish")) {
        target = &vecFinish;
    }
    if (ticks) {
        for (std::size_t i = 0; i < ticks->size(); ++i) {
            const auto& t = (*ticks)[i];
            const uint32_t s = t.system;
            const uint32_t u =
                t.user + t.nice; // 32-bit like the kernel tick counters, so it wraps the same way
            const uint32_t d = t.idle;
            std::printf("system:%u\nuser:%u\nidle:%u\n", s, u, d);
            // The size was fixed earlier; a processor beyond it counts towards the totals but is
            // not stored.
            if (target != nullptr && i < target->size()) {
                (*target)[i] = CpuLoadingInfo{s, u, d};
            }
            sys += s;
            user += u;
            idle += d;
        }
        std::fflush(stdout);
    }
    // When the read fails the totals are written as 0, while the arrays keep their former values.
    if (info != nullptr) {
        info->lSystemTicks = sys;
        info->lUserTicks = user;
        info->lIdleTicks = idle;
    }
}

} // namespace WEXA
