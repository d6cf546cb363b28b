// Test support: vsftpd with the rig's configuration in a namespace of the
// test's own, ended by its pid with the guard.
#pragma once

#include <string>

#include "support/ftpd.h"

namespace vtest {

// vsftpd in namespace B with the rig's configuration.
class Vsftpd : public RigFtpd {
public:
    explicit Vsftpd(const std::string& ns) : RigFtpd("vsftpd", ns) {}
};

} // namespace vtest
