// Test support: child processes ended by their pid, waits with a bound,
// scratch directories and small file readers.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vtest {

// A name of this test run: the base and the process id, so that two suites
// on one machine never share a namespace (tests/rig/netns/netns-pair clears
// the leftovers of runs that are gone).
inline std::string RunName(const std::string& base) {
    return base + "-" + std::to_string(::getpid());
}

inline std::string SourceDir() {
    const char* s = std::getenv("VELMAR_SOURCE_DIR");
    return s ? s : VELMAR_SOURCE_DIR;
}

// A child process, ended by its pid when the guard goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> a;
        for (auto& s : argv) {
            a.push_back(const_cast<char*>(s.c_str()));
        }
        a.push_back(nullptr);
        if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) {
            pid = -1;
        }
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void end() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st = 0;
            for (int i = 0; i < 200 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (::waitpid(pid, &st, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &st, 0);
            }
            pid = -1;
        }
    }
    pid_t pid = -1;
};

inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Bound of every wait for a server's readiness (its port file, its ready
// line): generous, since a loaded machine may take many seconds to start a
// process; the wait ends as soon as the server is ready.
constexpr std::chrono::seconds kReadyBound{60};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        out.push_back(l);
    }
    return out;
}

inline int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) {
        ++n;
    }
    return n;
}

// Processes whose parent is `parent`: a server's sessions (each server forks
// one per connection).
inline int ChildrenOf(pid_t parent) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid: comm may hold blanks, so read after its ')'.
        const std::size_t close = line.rfind(')');
        std::istringstream rest(close == std::string::npos ? "" : line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) {
            ++n;
        }
    }
    return n;
}

// A unique scratch directory under /tmp, removed at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vftp-XXXXXX";
        path = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~TempDir() {
        if (path != "/tmp") {
            std::string cmd = "rm -rf '" + path + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        }
    }
    std::string path;
};

} // namespace vtest
