// The window's names for the work of a run. The program's path is the run's
// work that fnMakeWork made for the window (WEXA::RunAdapter,
// flow/run_adapter.*): the run calls it, and nothing in the program calls
// these members. Where that work has the operation, the member hands over to
// it, so its rules hold here as well (a download pass first clears the
// family's report figures); the others call the headless function of the
// same name on the program's record.
#include "ui/velmar_3Dialog.h"

#include "flow/portal.h"
#include "flow/run_work.h"
#include "measure/figure_resets.h"
#include "measure/inspect.h"

using WEXA::gpCom;

// ---- FTP pass ----

unsigned char velmar_3Dialog::ftp_test() {
    return runWork->ftp_test();
}

void velmar_3Dialog::init_ftp_test(wxString mode) {
    WEXA::InitFtpTest(*gpCom, mode);
}

// ---- Portal exchanges ----

wxString velmar_3Dialog::decodemessage(wxString payload) {
    return WEXA::decodemessage(payload);
}

wxString velmar_3Dialog::http_wan_ipv4() {
    return WEXA::http_wan_ipv4(*gpCom);
}

wxString velmar_3Dialog::http_wan_ipv6() {
    return WEXA::http_wan_ipv6(*gpCom);
}

void velmar_3Dialog::vReportUserWanIP() {
    runWork->vReportUserWanIP();
}

void velmar_3Dialog::get_wan_ip() {
    WEXA::get_wan_ip(*gpCom);
}

void velmar_3Dialog::get_ftpserver_ip() {
    runWork->get_ftpserver_ip();
}

void velmar_3Dialog::send_http_b1() {
    runWork->send_http_b1();
}

void velmar_3Dialog::send_http_b2() {
    runWork->send_http_b2();
}

void velmar_3Dialog::send_http_b3() {
    WEXA::send_http_b3(*gpCom);
}

void velmar_3Dialog::reset_session() {
    WEXA::reset_session(*gpCom);
}

// ---- Interfaces, routes and local addresses ----

int velmar_3Dialog::iCountNicActive() {
    return runWork->iCountNicActive();
}

int velmar_3Dialog::iNICConnect() {
    return static_cast<uint8_t>(iCountNicActive());
}

wxString velmar_3Dialog::GetAdapterConnectStatus(int /*index*/) {
    return wxString();
}

void velmar_3Dialog::get_local_interfaces() {
    WEXA::get_local_interfaces(*gpCom);
}

void velmar_3Dialog::vGetIpHlpInfo() {
    runWork->vGetIpHlpInfo();
}

// ---- Operating system, memory, disk ----

wxString velmar_3Dialog::szGetKernelInfo() {
    return WEXA::szGetKernelInfo();
}

void velmar_3Dialog::vGetSystemInfo() {
    runWork->vGetSystemInfo();
}

void velmar_3Dialog::vGetMemInfo() {
    WEXA::vGetMemInfo(*gpCom);
}

void velmar_3Dialog::vGetSystemResource() {
    WEXA::vGetSystemResource();
}

void velmar_3Dialog::vGetNetshState() {
    WEXA::vGetNetshState(*gpCom);
}

void velmar_3Dialog::vGetRegistryInfo() {
    WEXA::vGetRegistryInfo(*gpCom);
}

uint64_t velmar_3Dialog::userAvailableFreeSpace() {
    return WEXA::userAvailableFreeSpace();
}

void velmar_3Dialog::OnWMIFinish(wxCommandEvent& /*event*/) {}

// ---- Processor samples ----

void velmar_3Dialog::start_compute_cpu_loading() {
    runWork->start_compute_cpu_loading();
}

void velmar_3Dialog::get_cpu_sample(WEXA::CpuLoadingInfo* info, wxString tag) {
    // The run's work samples into the total its tag names; a total of the
    // caller's own is filled from the same lists.
    if (info == (tag == "finish" ? &cpuSamples.stCpuFinish : &cpuSamples.stCpuStart)) {
        runWork->get_cpu_sample(tag);
        return;
    }
    WEXA::get_cpu_sample(cpuSamples.vecCpuStart, cpuSamples.vecCpuFinish, info, tag);
}

// ---- Ping ----

void velmar_3Dialog::run_icmp() {
    runWork->run_icmp();
}

void velmar_3Dialog::run_icmp_v4() {
    WEXA::run_icmp_v4(*gpCom);
}

void velmar_3Dialog::run_icmp_v6() {
    WEXA::run_icmp_v6(*gpCom);
}
