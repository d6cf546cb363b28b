// portal_standin / whois_standin: the stand-in servers as programs, for use
// inside test namespaces. Prints "ready" and the bound ports once listening,
// serves until SIGTERM or SIGINT.
//   portal_standin --listen ADDR:PORT... [--log FILE] [--script FILE]
//   whois_standin  --listen ADDR:PORT... [--log FILE] [--script FILE]
#include "rig/portal/standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef STANDIN_KIND_WHOIS
#define STANDIN_KIND_WHOIS 0
#endif

namespace {

bool split_listen(const std::string& where, std::string& addr, uint16_t& port) {
    const auto colon = where.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    addr = where.substr(0, colon);
    if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') {
        addr = addr.substr(1, addr.size() - 2);
    }
    port = static_cast<uint16_t>(std::atoi(where.c_str() + colon + 1));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> listens;
    std::string log_path;
    std::string script;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--listen") {
            listens.emplace_back(argv[i + 1]);
        } else if (opt == "--log") {
            log_path = argv[i + 1];
        } else if (opt == "--script") {
            script = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (listens.empty()) {
        std::fprintf(stderr, "usage: %s --listen ADDR:PORT... [--log FILE] [--script FILE]\n",
                     argv[0]);
        return 2;
    }
    // Block the stop signals before any thread starts, then wait for one.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

#if STANDIN_KIND_WHOIS
    auto server = std::make_unique<rig::WhoisStandin>(log_path);
#else
    auto server = std::make_unique<rig::PortalStandin>(log_path);
#endif
    std::string error;
    if (!script.empty() && !server->load_script(script, error)) {
        std::fprintf(stderr, "script: %s\n", error.c_str());
        return 2;
    }
    std::string ports;
    for (const auto& where : listens) {
        std::string addr;
        uint16_t port = 0;
        const uint16_t bound = split_listen(where, addr, port) ? server->listen(addr, port) : 0;
        if (bound == 0) {
            std::fprintf(stderr, "cannot listen on %s\n", where.c_str());
            return 1;
        }
        ports += " " + std::to_string(bound);
    }
    server->start();
    std::printf("ready%s\n", ports.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server->stop();
    return 0;
}
