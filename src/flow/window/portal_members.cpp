// The window's portal members; the work is done by the headless functions so
// that it can run without a display.
#include "ui/velmar_3Dialog.h"

#include "flow/portal.h"

wxString velmar_3Dialog::decodemessage(wxString payload) {
    return WEXA::decodemessage(payload);
}

wxString velmar_3Dialog::http_wan_ipv4() {
    return WEXA::http_wan_ipv4(*WEXA::gpCom);
}

wxString velmar_3Dialog::http_wan_ipv6() {
    return WEXA::http_wan_ipv6(*WEXA::gpCom);
}

void velmar_3Dialog::vReportUserWanIP() {
    WEXA::vReportUserWanIP(*WEXA::gpCom);
}

void velmar_3Dialog::get_wan_ip() {
    WEXA::get_wan_ip(*WEXA::gpCom);
}

void velmar_3Dialog::get_ftpserver_ip() {
    WEXA::get_ftpserver_ip(*WEXA::gpCom);
}

void velmar_3Dialog::send_http_b1() {
    WEXA::send_http_b1(*WEXA::gpCom);
}

void velmar_3Dialog::send_http_b2() {
    WEXA::send_http_b2(*WEXA::gpCom);
}

void velmar_3Dialog::send_http_b3() {
    WEXA::send_http_b3(*WEXA::gpCom);
}

void velmar_3Dialog::reset_session() {
    WEXA::reset_session(*WEXA::gpCom);
}
