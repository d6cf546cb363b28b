// The local parameter file, read from a memory file through its path.
#include "flow/portal_pretest.h"
#include "fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    static const int fd = memfd_create("parafile", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    // The FTP password comes first, so no other line can end the reading
    // before it; it must never reach the trace.
    static const char kSecret[] = "Qz7pwSECRETx9";
    const std::string input(reinterpret_cast<const char*>(data), size);
    const bool secret_checked = input.find(kSecret) == std::string::npos;
    const std::string head = std::string("FtpPassword ") + kSecret + "\n";
    if (secret_checked &&
        write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
        std::abort();
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto com = std::make_unique<WEXA::gCommon>();
    WEXA::vLoadParaFile(*com, path);
    if (secret_checked) {
        fuzz::vRequire(!fuzz::Trace().holds(kSecret), "the password never reaches the trace");
    }
    return 0;
}
