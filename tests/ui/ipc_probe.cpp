// Test client of the single-instance service: sends one request with a
// topic to an endpoint. Exit 0 when the running instance took it, 2 when it
// was refused or nobody answered.
#include "platform/instance_service.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    return velmar_ipc::bRequestRaise(argv[1], argv[2], velmar_ipc::kRequestMillis) ? 0 : 2;
}
