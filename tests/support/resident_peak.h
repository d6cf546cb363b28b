// Test support: the resident memory a step of the test process costs. The
// process's peak is set back to what it holds now, and rise_kb() is how far
// the peak has gone above that since.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vtest {

class ResidentPeak {
public:
    ResidentPeak() {
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = field("VmRSS:");
    }
    uint64_t rise_kb() const {
        const uint64_t peak = field("VmHWM:");
        return peak > base_ ? peak - base_ : 0;
    }

private:
    static uint64_t field(const std::string& name) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(name, 0) == 0) {
                return std::strtoull(line.c_str() + name.size(), nullptr, 10);
            }
        }
        return 0;
    }
    uint64_t base_ = 0;
};

} // namespace vtest
