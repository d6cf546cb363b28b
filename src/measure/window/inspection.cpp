// The collection of machine facts on the window's thread: the configuration
// step asks for it (GetSystemInfoByCmd) and waits until it has returned.
// Each collector runs the headless one of the same name on the program's
// record.
#include "measure/inspect.h"
#include "ui/velmar_3Dialog.h"

void velmar_3Dialog::GetSystemInfoByCmd() {
    ulSysInfoAsked.fetch_add(1);
    bQueueThread(wxEVT_THREAD_GETSYSTEMINFOBYCMD, -1, "[GetSystemInfoByCmd]");
}

void velmar_3Dialog::OnGetSystemInfoByCmd(wxThreadEvent& /*event*/) {
    // Taken before collecting: a request queued meanwhile gets its own run.
    const uint64_t asked = ulSysInfoAsked.load();
    vGetNicName();
    vGetNicLinkRate();
    vGetCPUName();
    vGetOSInfo();
    vGetBattery();
    uint64_t done = ulSysInfoDone.load();
    while (done < asked && !ulSysInfoDone.compare_exchange_weak(done, asked)) {
    }
    workers->vNotify();
}

bool velmar_3Dialog::bWaitSystemInfoByCmd(std::chrono::milliseconds limit) {
    const uint64_t asked = ulSysInfoAsked.load();
    return workers->bWaitUntil([this, asked] { return ulSysInfoDone.load() >= asked; }, limit);
}

void velmar_3Dialog::vGetNicName() {
    WEXA::vGetNicName(*WEXA::gpCom);
}

void velmar_3Dialog::vGetNicLinkRate() {
    WEXA::vGetNicLinkRate(*WEXA::gpCom);
}

void velmar_3Dialog::vGetCPUName() {
    WEXA::vGetCPUName(*WEXA::gpCom);
}

void velmar_3Dialog::vGetOSInfo() {
    WEXA::vGetOSInfo(*WEXA::gpCom);
}

void velmar_3Dialog::vGetBattery() {
    WEXA::vGetBattery(*WEXA::gpCom);
}
