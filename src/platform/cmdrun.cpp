/*
 * Starts a program with posix_spawn, drains its two output pipes against one deadline, then reaps
 * it and turns the wait status into a number. A child that overruns the deadline is killed
 * together with its process group before it is reaped. A failure up to and including the spawn
 * returns a result with bStarted still false. Beside this stand the splitting of captured text
 * into lines and the choice of the syscmd program's path.
 */
#include "platform/cmdrun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace WEXA::PLATFORM {

namespace {

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// the second time perhaps hitting a descriptor opened since. Calling reset again does nothing, as
// it leaves -1 behind.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
    }
};

// Inherited environment with the given NAME=value entries put in place.
std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) {
            // Whole names up to the first '=' are compared: PATH=/a in extra drops the inherited
            // PATH=/usr/bin but leaves PATHS=/b in place.
            if (x.substr(0, x.find('=')) == name) {
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.push_back(std::move(entry));
        }
    }
    for (const auto& x : extra) {
        out.push_back(x);
    }
    return out;
}

// Keeps what still fits and drops the rest: with 1,048,000 bytes held and 8,192 arriving, room is
// 576, so 576 are appended and truncated is set. The caller goes on reading after that, so the
// child does not block on a full pipe.
void append_capped(std::string& to, const char* buf, std::size_t n, bool& truncated) {
    const std::size_t room = to.size() < kMaxOutput ? kMaxOutput - to.size() : 0;
    if (n > room) {
        truncated = true;
        n = room;
    }
    to.append(buf, n);
}

// A child ended by SIGKILL (9) gives 137, as a shell reports it.
int decode_status(int st) {
    if (WIFEXITED(st)) {
        return WEXITSTATUS(st);
    }
    if (WIFSIGNALED(st)) {
        return 128 + WTERMSIG(st);
    }
    return -1;
}

} // namespace

CmdResult run_argv(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const std::vector<std::string>& env) {
    CmdResult res;
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return res;
    }

    int outp[2];
    int errp[2];
    // Close-on-exec keeps these ends out of the child, and out of programs another thread starts
    // meanwhile; the copies that dup2 makes as descriptors 1 and 2 stay open across the exec.
    if (::pipe2(outp, O_CLOEXEC) != 0) {
        return res;
    }
    Fd outR(outp[0]), outW(outp[1]);
    if (::pipe2(errp, O_CLOEXEC) != 0) {
        return res;
    }
    Fd errR(errp[0]), errW(errp[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);

    // A group of its own, so that a time-out also ends what the child started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec. The empty mask and the two default dispositions
    // keep the child from inheriting this process's settings, such as an ignored SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    sigset_t deflt;
    sigemptyset(&deflt);
    sigaddset(&deflt, SIGPIPE);
    sigaddset(&deflt, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &deflt);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> cargv;
    for (const auto& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);
    // Must outlive the spawn call: cenv holds pointers into these strings, as cargv does into
    // argv.
    const std::vector<std::string> envs = merged_env(env);
    std::vector<char*> cenv;
    for (const auto& e : envs) {
        cenv.push_back(const_cast<char*>(e.c_str()));
    }
    cenv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent's write ends have to go before the loop below, or the pipes would never report
    // end of file and each run would last until the deadline.
    outW.reset();
    errW.reset();
    if (rc != 0) {
        return res;
    }
    res.bStarted = true;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true;
    bool errOpen = true;
    char buf[8192];
    // Ends when both pipes are closed, not when the child exits: a background process that
    // inherited them keeps the loop going up to the limit.
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            res.bTimedOut = true;
            break;
        }
        pollfd pfd[2];
        nfds_t n = 0;
        int* which[2];
        if (outOpen) {
            pfd[n] = {outR.fd, POLLIN, 0};
            which[n++] = &outR.fd;
        }
        if (errOpen) {
            pfd[n] = {errR.fd, POLLIN, 0};
            which[n++] = &errR.fd;
        }
        const int pr = ::poll(pfd, n, static_cast<int>(left.count()));
        if (pr < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // POLLHUP can come with data still in the pipe, so a stream counts as closed only once
        // read gives 0 or a real error.
        for (nfds_t i = 0; i < n; ++i) {
            if ((pfd[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const bool isOut = which[i] == &outR.fd;
            const ssize_t got = ::read(pfd[i].fd, buf, sizeof buf);
            if (got > 0) {
                append_capped(isOut ? res.szOut : res.szErr, buf, static_cast<std::size_t>(got),
                              res.bTruncated);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }

    int st = 0;
    if (!res.bTimedOut) {
        // Output closed; the child normally exits at once, but it is held to
        // the same limit.
        for (;;) {
            const pid_t w = ::waitpid(pid, &st, WNOHANG);
            if (w == pid) {
                res.iExitStatus = decode_status(st);
                return res;
            }
            // With no child left to wait for, the exit status stays -1.
            if (w < 0 && errno != EINTR) {
                return res;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                res.bTimedOut = true;
                break;
            }
            ::usleep(2000);
        }
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Collects the killed child so that no zombie stays behind; only an interrupted wait is
    // repeated.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    res.iExitStatus = decode_status(st);
    return res;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t cut = end;
        // The test against pos keeps an empty line from looking at the character before it.
        // "a\r\n\nb" gives "a", "" and "b".
        if (cut > pos && text[cut - 1] == '\r') {
            --cut;
        }
        lines.push_back(text.substr(pos, cut - pos));
        if (nl == std::string::npos) {
            break;
        }
        pos = nl + 1;
    }
    return lines;
}

std::string syscmd_path() {
#if defined(VELMAR_SYSCMD_BUILD_PATH)
    // The build tree's copy serves only programs that run from the build
    // tree (the directory above its bin/); an installed program never runs
    // whatever sits at that path.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string built(VELMAR_SYSCMD_BUILD_PATH);
    const std::size_t binAt = built.rfind("/bin/");
    if (n > 0 && binAt != std::string::npos && binAt > 0) {
        self[n] = '\0';
        const std::string exe(self);
        // The trailing slash stays in the prefix: a built path of /w/build/bin/x gives /w/build/,
        // which a program under /w/build2/ does not match.
        const std::string tree = built.substr(0, binAt + 1);
        if (exe.rfind(tree, 0) == 0 && ::access(VELMAR_SYSCMD_BUILD_PATH, X_OK) == 0) {
            return VELMAR_SYSCMD_BUILD_PATH;
        }
    }
#endif
#ifdef VELMAR_SYSCMD_INSTALL_PATH
    return VELMAR_SYSCMD_INSTALL_PATH;
#else
    return "/usr/local/libexec/velmar/velmar-syscmd";
#endif
}

} // namespace WEXA::PLATFORM
