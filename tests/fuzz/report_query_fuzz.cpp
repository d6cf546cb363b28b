// The report query and the test-parameter query after the portal filled
// every field it can reach (version reply, test parameters, both WAN
// replies, a WHOIS answer): no portal value adds a pair to either.
#include "flow/portal.h"
#include "flow/portal_pretest.h"
#include "flow/report.h"
#include "fuzz_input.h"
#include "wexa_helpers.h"

#include <memory>

namespace {

// Fills one gCommon from up to four NUL-separated pieces through the reply parsers, builds both
// queries from it and compares their key names with known lists. Keys reduces a query to its
// names, and InOrderOf accepts names left out but not a name added, repeated or moved. The
// report's list comes from the same query builder, run on a record that no reply has touched.
std::vector<wxString> Keys(const wxString& query) {
    std::vector<wxString> keys;
    for (const wxString& pair : WEXA::split(query, "&")) {
        keys.push_back(pair.BeforeFirst('='));
    }
    return keys;
}

// `keys` in the order of `all`, none twice.
bool InOrderOf(const std::vector<wxString>& keys, const std::vector<wxString>& all) {
    // The position only moves forward and steps past each match: with a, b, c as the full list,
    // the keys a, c pass, while c, a and a, a run off the end and fail.
    std::size_t at = 0;
    for (const wxString& k : keys) {
        while (at < all.size() && all[at] != k) {
            ++at;
        }
        if (at == all.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

std::vector<wxString> AllReportKeys() {
    WEXA::gCommon full;
    full.Ipv6_Enable = "B";
    full.szReportCode = "x";
    return Keys(WEXA::build_report_query(
        WEXA::collect_report_facts(full, WEXA::ReportFamily::v4, WEXA::CpuLoads{}), nullptr));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::vStartOnce();
    static const std::vector<wxString> kReportKeys = AllReportKeys();
    static const std::vector<wxString> kA2Keys = {"App_ver", "Isp", "wan_ipv4", "wan_ipv6"};
    const auto pieces = fuzz::Pieces(data, size, 4);
    auto piece = [&](std::size_t i) {
        return i < pieces.size() ? fuzz::Text(pieces[i]) : wxString();
    };

    auto com = std::make_unique<WEXA::gCommon>();
    com->App_ver = "3.0";
    (void)WEXA::getpara_a1(*com, "code=" + WEXA::encodemessage(piece(0)) + ";agreement=A");
    (void)WEXA::getpara_a2(*com, WEXA::encodemessage("test_permission=T;" + piece(0)));
    // The piece is joined on before encoding, so any & or = in it reaches the parser as a
    // separator.
    com->wan_ipv4 = WEXA::wan_reply_value(*com, WEXA::encodemessage("wan_ipv4=" + piece(1)),
                                          "wan_ipv4", WEXA::NET::IpFamily::v4);
    com->wan_ipv6 = WEXA::wan_reply_value(*com, WEXA::encodemessage("wan_ipv6=" + piece(2)),
                                          "wan_ipv6", WEXA::NET::IpFamily::v6);
    std::string name;
    // The order matters: pieces[3] is read only when it exists, and the name is judged only after
    // whois_netname succeeded.
    if (pieces.size() > 3 && WEXA::whois_netname(pieces[3], name) && WEXA::usable_isp_name(name)) {
        com->SetUserIsp(wxString(name.c_str(), wxConvLibc));
    }

    // The list was built for v4 and serves both families, so a v6 query may leave names out but
    // not bring a new one.
    for (const auto family : {WEXA::ReportFamily::v4, WEXA::ReportFamily::v6}) {
        const wxString q = WEXA::build_report_query(
            WEXA::collect_report_facts(*com, family, WEXA::CpuLoads{}), nullptr);
        fuzz::vRequire(InOrderOf(Keys(q), kReportKeys), "no portal value adds a report pair",
                       q.utf8_string());
    }
    const wxString target = WEXA::a2_target(*com);
    // Only the part after the first ? is split; otherwise the path would become part of the first
    // key.
    fuzz::vRequire(InOrderOf(Keys(target.AfterFirst('?')), kA2Keys),
                   "no portal value adds a test-parameter pair", target.utf8_string());
    return 0;
}
