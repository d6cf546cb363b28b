// Test support: one of the rig's FTP servers (vsftpd, proftpd, pure-ftpd)
// with its own configuration in a namespace of the test's own, ended by its
// pid with the guard. proftpd and pure-ftpd run from their packages unpacked
// into the build (tests/rig/ftp/ftpd-rig.sh).
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/process.h"

namespace vtest {

// Where the unpacked proftpd and pure-ftpd live.
inline std::string FtpdBinDir() {
    const char* b = std::getenv("VELMAR_BUILD_DIR");
    return std::string(b ? b : VELMAR_BUILD_DIR) + "/rig/ftpd";
}

// Lines a command prints (its standard output), empty when it fails.
inline std::vector<std::string> OutputLines(const std::string& cmd) {
    std::vector<std::string> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        text += buf;
    }
    if (::pclose(p) != 0) {
        return {};
    }
    return Lines(text);
}

// The server `kind` in namespace ns, port 21 over both families, user
// `user` with password `password`, the served tree under dir.path/root.
class RigFtpd {
public:
    RigFtpd(const std::string& serverKind, const std::string& ns) : kind(serverKind) {
        const std::string rig = SourceDir() + "/tests/rig/ftp/";
        std::vector<std::string> argv{"ip", "netns", "exec", ns};
        if (kind == "vsftpd") {
            prepared = Sh(rig + "vsftpd-rig.sh prepare " + dir.path) == 0;
            argv.insert(argv.end(), {"vsftpd", dir.path + "/vsftpd.conf"});
            script = rig + "vsftpd-rig.sh";
        } else {
            const std::string tail = " " + kind + " " + dir.path + " " + FtpdBinDir();
            prepared = Sh(rig + "ftpd-rig.sh unpack " + FtpdBinDir() + " >/dev/null") == 0 &&
                       Sh(rig + "ftpd-rig.sh prepare" + tail) == 0;
            const auto cmd = OutputLines(rig + "ftpd-rig.sh command" + tail);
            prepared = prepared && !cmd.empty();
            argv.insert(argv.end(), cmd.begin(), cmd.end());
            script = rig + "ftpd-rig.sh";
        }
        if (prepared) {
            server = std::make_unique<Child>(argv);
            drain = std::make_unique<Child>(std::vector<std::string>{script, "drain", dir.path});
        }
    }
    ~RigFtpd() {
        server.reset();
        drain.reset();
        Sh(script + " cleanup " + dir.path);
    }
    RigFtpd(const RigFtpd&) = delete;
    RigFtpd& operator=(const RigFtpd&) = delete;
    // The server's own log of commands (vsftpd's protocol log, proftpd's
    // command log; pure-ftpd keeps none here).
    std::string log() const {
        if (kind == "vsftpd") {
            return ReadFile(dir.path + "/vsftpd.log");
        }
        return kind == "proftpd" ? ReadFile(dir.path + "/commands.log") : std::string();
    }
    // The server's session processes: each server forks one per connection
    // (pure-ftpd and vsftpd a privilege-separated helper below it too). None
    // left means the sessions of a pass before have ended and logged.
    int Sessions() const {
        if (!server) {
            return 0;
        }
        return ChildrenOf(server->pid);
    }
    std::string kind;
    std::string script;
    TempDir dir;
    bool prepared = false;
    std::unique_ptr<Child> server;
    std::unique_ptr<Child> drain;
    static constexpr const char* user = "vftpuser";
    static constexpr const char* password = "vftp-test-pass";
};

} // namespace vtest
