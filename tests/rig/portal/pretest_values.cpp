/*
 * Keeps one process-wide set of pre-test answers behind a mutex and hands it out by copy. The
 * first access starts from the defaults and, when the environment names a file, reads that file
 * over them. After that the environment is not looked at again, and a set replaces all values at
 * once.
 */
#include "rig/portal/pretest_values.h"

#include "rig/portal/standin.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace rig {

namespace {

std::mutex& values_mutex() {
    static std::mutex m;
    return m;
}

// The callers hold values_mutex() here, so the first call runs load_pretest_values() under that
// lock too; that function must not take the mutex itself, or it would deadlock.
PretestValues& current() {
    static PretestValues values = [] {
        PretestValues v;
        if (const char* file = std::getenv("RIG_PRETEST_VALUES")) {
            (void)load_pretest_values(file, v);
        }
        return v;
    }();
    return values;
}

} // namespace

PretestValues pretest_values() {
    std::lock_guard<std::mutex> lock(values_mutex());
    return current();
}

void set_pretest_values(const PretestValues& values) {
    std::lock_guard<std::mutex> lock(values_mutex());
    current() = values;
}

bool load_pretest_values(const std::string& path, PretestValues& values) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first '=', so a2=url=x gives a2 the value url=x. Lines without '='
        // and unknown names change nothing.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        const std::string value = percent_decode(line.substr(eq + 1));
        if (name == "a1.inner") {
            values.a1_inner = value;
        } else if (name == "a1.agreement") {
            values.a1_agreement = value;
        } else if (name == "a1.setcookie") {
            values.a1_setcookie = value;
        } else if (name == "a1.omit") {
            values.a1_omit = value;
        } else if (name == "a2") {
            values.a2 = value;
        } else if (name == "a2.mode") {
            values.a2_mode = value;
        } else if (name == "a2.delay_ms") {
            values.a2_delay_ms = std::atoi(value.c_str());
        } else if (name == "trace") {
            values.trace = value;
        }
    }
    return true;
}

} // namespace rig
