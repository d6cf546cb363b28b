// velmar-syscmd: one program standing in for the macOS commands the
// inspection runs. Called as "velmar-syscmd CMD ARGS..." or through a link
// named after the command. "--root DIR" first reads the facts from a tree
// other than "/" (used by the tests' fixture trees).
#include "platform/syscmd.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string self = argc > 0 ? argv[0] : "";
    const auto slash = self.rfind('/');
    if (slash != std::string::npos) {
        self = self.substr(slash + 1);
    }
    std::string root = "/";
    if (self != "velmar-syscmd" && !self.empty()) {
        args.insert(args.begin(), self);
    } else if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    const int rc = WEXA::PLATFORM::syscmd_dispatch(args, root, std::cout, std::cerr);
    std::cout.flush();
    return rc;
}
