// Test support for the network clients and the portal: toolkit start-up
// (base only) and a loopback stand-in portal on free ports.
#pragma once

#include "gCommon.h"
#include "rig/portal/standin.h"
#include "rig/portal/standin_client.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<wxInitializer> init_;
};

// A stand-in portal on 127.0.0.1 and ::1, each on a free port.
class LoopbackPortal {
public:
    LoopbackPortal() : server_("") {
        port4_ = server_.listen("127.0.0.1", 0);
        port6_ = server_.listen("::1", 0);
        server_.start();
    }
    rig::PortalStandin& server() { return server_; }
    std::string port4() const { return std::to_string(port4_); }
    std::string port6() const { return std::to_string(port6_); }
    std::vector<rig::LoggedRequest> requests() const {
        return rig::parse_request_log(server_.log_lines());
    }

private:
    rig::PortalStandin server_;
    uint16_t port4_ = 0;
    uint16_t port6_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::string closed_port();

} // namespace nettest
