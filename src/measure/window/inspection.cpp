// The window's inspection members: each runs the headless collector of the
// same name on the program's record, on the thread that calls it.
#include "measure/inspect.h"
#include "ui/velmar_3Dialog.h"

int velmar_3Dialog::iCountNicActive() {
    return WEXA::iCountNicActive();
}

int velmar_3Dialog::iNICConnect() {
    return static_cast<uint8_t>(iCountNicActive());
}

wxString velmar_3Dialog::GetAdapterConnectStatus(int /*index*/) {
    return wxString();
}

void velmar_3Dialog::vGetNicName() {
    WEXA::vGetNicName(*WEXA::gpCom);
}

void velmar_3Dialog::vGetNicLinkRate() {
    WEXA::vGetNicLinkRate(*WEXA::gpCom);
}

void velmar_3Dialog::get_local_interfaces() {
    WEXA::get_local_interfaces(*WEXA::gpCom);
}

void velmar_3Dialog::vGetIpHlpInfo() {
    WEXA::vGetIpHlpInfo(*WEXA::gpCom);
}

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

void velmar_3Dialog::vGetOSInfo() {
    WEXA::vGetOSInfo(*WEXA::gpCom);
}

wxString velmar_3Dialog::szGetKernelInfo() {
    return WEXA::szGetKernelInfo();
}

void velmar_3Dialog::vGetCPUName() {
    WEXA::vGetCPUName(*WEXA::gpCom);
}

void velmar_3Dialog::vGetBattery() {
    WEXA::vGetBattery(*WEXA::gpCom);
}

void velmar_3Dialog::vGetSystemInfo() {
    WEXA::vGetSystemInfo(*WEXA::gpCom);
}

void velmar_3Dialog::vGetMemInfo() {
    WEXA::vGetMemInfo(*WEXA::gpCom);
}

void velmar_3Dialog::vGetSystemResource() {
    WEXA::vGetSystemResource();
}

void velmar_3Dialog::vGetNetshState() {
    WEXA::vGetNetshState(*WEXA::gpCom);
}

void velmar_3Dialog::vGetRegistryInfo() {
    WEXA::vGetRegistryInfo(*WEXA::gpCom);
}

uint64_t velmar_3Dialog::userAvailableFreeSpace() {
    return WEXA::userAvailableFreeSpace();
}

void velmar_3Dialog::OnWMIFinish(wxCommandEvent& /*event*/) {}

void velmar_3Dialog::start_compute_cpu_loading() {
    WEXA::start_compute_cpu_loading(*WEXA::gpCom, vecCpuStart, vecCpuFinish);
}

void velmar_3Dialog::get_cpu_sample(WEXA::CpuLoadingInfo* info, wxString tag) {
    WEXA::get_cpu_sample(vecCpuStart, vecCpuFinish, info, tag);
}

void velmar_3Dialog::run_icmp() {
    WEXA::run_icmp(*WEXA::gpCom);
}

void velmar_3Dialog::run_icmp_v4() {
    WEXA::run_icmp_v4(*WEXA::gpCom);
}

void velmar_3Dialog::run_icmp_v6() {
    WEXA::run_icmp_v6(*WEXA::gpCom);
}
