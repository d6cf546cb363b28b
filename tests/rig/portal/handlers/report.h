// The stand-in portal's report endpoint /app/report.aspx: undoes the return
// code with the portal's own reading of it (not the client's routines),
// checks the form and the authentication code, records the decoded pairs
// and answers a scripted reply.
#pragma once

#include "rig/portal/standin.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rig::report {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- The portal's decoder, in bytes ----

// The cookie's value part: between its first and second "=" (to the end
// when there is no second one); "" without any "=".
std::string unique_code_of(const std::string& cookie);
// Characters 3, 6, 9, ... of the unique code.
std::string sub_code_of(const std::string& unique);
// Four hex digits per character, each byte XORed with the sub-code (repeated)
// and read as a two-byte unit, low byte first. false for digits that are not
// lower-case hex in groups of four, or an empty sub-code.
bool unscramble(const std::string& hex, const std::string& sub, std::u16string& text);
// The units as UTF-8.
std::string utf8_of(const std::u16string& text);
// MD5 (lower-case hex) of the substituted address characters, their count
// and the unique code.
std::string auth_code(const std::string& local_ip, const std::string& unique);

// ---- One received report ----

struct Received {
    std::string auth;         // "auth ok", "auth bad" or "auth nocookie"
    std::string why;          // what was wrong, "" when nothing
    std::string content_type; // as sent
    std::string cookie;       // the Cookie header, "" when none
    std::string body;
    std::string combined;  // the decoded text, UTF-8
    std::string nonce;     // the digits after "Null="
    std::string query;     // between the nonce and "&auth_code="
    std::string sent_auth; // the 32 digits that came
    Pairs pairs;           // the query's pairs in order
    // The value of the first pair with that key, "" when none.
    std::string value(const std::string& key) const;
};

Received decode(const HttpRequest& req);
// One JSON line: auth, why, content_type, nonce, query and the pairs.
std::string json_line(const Received& r);

// ---- The scripted reply ----

struct Reply {
    // Sent in this order as key=value; the separators go as 0x1E and 0x1F
    // like the portal's, or as ";" and "=" with plain_separators.
    Pairs pairs;
    bool plain_separators = false;
    int status = 200;
    // When not empty, sent as the whole body instead of the pairs.
    std::string body;

    // Sets (or adds at the end) one key's value; erase takes it out.
    void set(const std::string& key, const std::string& value);
    void erase(const std::string& key);
    std::string text() const;
};
// envcode, cntenv, Reply_Isp, ftp_isp, Result_Hide, itime, flags, result_url.
Reply default_reply();

// ---- The endpoint ----

class Endpoint {
public:
    Endpoint();
    void set_reply(Reply reply);
    Reply reply() const;
    // Decodes, records and answers one request.
    HttpReply answer(const HttpRequest& req);
    std::vector<Received> received() const;
    // Each report also goes as one JSON line to this file ("" for none).
    void set_side_log(std::string path);

private:
    mutable std::mutex mtx_;
    Reply reply_;
    std::vector<Received> received_;
    std::string side_log_;
};

// The endpoint behind the registered handler. Its side log is the file
// named by RIG_REPORT_LOG, its reply read from RIG_REPORT_REPLY (fields
// key=value separated by blanks, percent-decoded; "key=" sends an empty
// value, "-key" leaves the key out) when set.
Endpoint& registered_endpoint();

} // namespace rig::report
