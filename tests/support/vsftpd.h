// Test support: vsftpd with the rig's configuration in a namespace of the
// test's own, ended by its pid with the guard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/process.h"

namespace vtest {

// vsftpd in namespace B with the rig's configuration.
class Vsftpd {
public:
    explicit Vsftpd(const std::string& ns) {
        prepared = Sh(SourceDir() + "/tests/rig/ftp/vsftpd-rig.sh prepare " + dir.path) == 0;
        server = std::make_unique<Child>(std::vector<std::string>{
            "ip", "netns", "exec", ns, "vsftpd", dir.path + "/vsftpd.conf"});
        drain = std::make_unique<Child>(std::vector<std::string>{
            SourceDir() + "/tests/rig/ftp/vsftpd-rig.sh", "drain", dir.path});
    }
    ~Vsftpd() {
        server.reset();
        drain.reset();
        Sh(SourceDir() + "/tests/rig/ftp/vsftpd-rig.sh cleanup " + dir.path);
    }
    std::string log() const { return ReadFile(dir.path + "/vsftpd.log"); }
    TempDir dir;
    bool prepared = false;
    std::unique_ptr<Child> server;
    std::unique_ptr<Child> drain;
    static constexpr const char* user = "vftpuser";
    static constexpr const char* password = "vftp-test-pass";
};

} // namespace vtest
