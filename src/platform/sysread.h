// Readers of the Linux facts that stand in for the macOS system calls and
// commands. Each takes a root directory ("/" for the live system), so tests
// can point it at a fixture tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace WEXA::PLATFORM {

// Files read here are small; anything past this is ignored.
constexpr std::size_t kMaxFactFile = 1u << 20;

// Contents of root + path, at most kMaxFactFile bytes; nullopt when unreadable.
std::optional<std::string> read_fact_file(const std::string& root, const std::string& path);

// An interface name that is safe to use as one path component.
bool valid_ifname(const std::string& name);

struct NetIfFacts {
    std::string name;
    unsigned flags = 0;   // IFF_* bits of /sys/class/net/NAME/flags
    bool carrier = false; // carrier reads 1 (unreadable while down)
    std::string operstate;
    long mtu = 0;
    long speedMbps = -1; // -1: no link rate known
    long ifindex = 0;
    std::string mac;
    bool active() const; // up, not loopback, with carrier
    bool loopback() const;
};

// Interfaces under root/sys/class/net, ordered by index then name.
std::vector<NetIfFacts> read_net_ifaces(const std::string& root);
std::optional<NetIfFacts> read_net_iface(const std::string& root, const std::string& name);

// KEY=value pairs of root/etc/os-release (else root/usr/lib/os-release),
// quotes and escapes removed.
std::map<std::string, std::string> read_os_release(const std::string& root);

struct PowerSupply {
    std::string name;
    std::string type;   // "Battery", "Mains", "USB", ...
    std::string status; // "Charging", "Discharging", "Full", ...
    int capacity = -1;  // per cent, -1 when unknown
    bool online = false;
    bool present = true;
};
std::vector<PowerSupply> read_power_supplies(const std::string& root);

// kern.ostype / kern.osrelease: root/proc/sys/kernel/ostype and osrelease,
// first line; empty when unreadable.
std::string read_kernel_type(const std::string& root);
std::string read_kernel_release(const std::string& root);

// machdep.cpu.brand_string: the first "model name" of root/proc/cpuinfo.
std::string read_cpu_brand(const std::string& root);

// One processor's counters in the order PROCESSOR_CPU_LOAD_INFO gives them;
// the kernel's 64-bit counters wrap at 2^32 like the Mach ones.
struct ProcessorTicks {
    uint32_t user = 0;
    uint32_t system = 0;
    uint32_t idle = 0;
    uint32_t nice = 0;
};
// The "cpuN" lines of root/proc/stat in N order; nullopt when unreadable.
std::optional<std::vector<ProcessorTicks>> read_processor_ticks(const std::string& root);

// HOST_VM_INFO page counts (32-bit, as the host gives them) from
// root/proc/meminfo. wired is what the other three leave of MemTotal, so the
// four add up to the machine's memory.
struct VmPageCounts {
    uint32_t free_count = 0;
    uint32_t active_count = 0;
    uint32_t inactive_count = 0;
    uint32_t wire_count = 0;
};
std::optional<VmPageCounts> read_vm_page_counts(const std::string& root, long pageSize);

// Page size of this machine, -1 when unknown.
long page_size();

} // namespace WEXA::PLATFORM
