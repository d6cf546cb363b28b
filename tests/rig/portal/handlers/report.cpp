// Report endpoint of the stand-in portal. The return code is read back here
// the way the portal reads it, byte by byte; only MD5 and the substitution
// table (shared key material) come from the program.
#include "rig/portal/handlers/report.h"

#include "velmar_settings.h"
#include "wexa_codec.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rig::report {

namespace {

// Takes a report request apart and answers it from a script. Endpoint::answer() hands the request
// to decode(), which finds the unique code in the cookie, unscrambles the body with characters of
// that code, splits the text into nonce, query and authentication code, and recomputes the last
// from the query's User_localip. A failed check ends decode() early, yet the report is still
// recorded and the same scripted reply goes out. Reply, records and log path share one mutex, as
// registered_endpoint() gives each handler call the same Endpoint.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The first header that matches, whatever its case, wins; "" stands for a missing header as well
// as an empty one.
std::string header_of(const HttpRequest& req, const std::string& name) {
    for (const auto& [k, v] : req.headers) {
        if (lower(k) == lower(name)) {
            return v;
        }
    }
    return {};
}

bool all_digits(const std::string& s) {
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// "a=1&b&c=x=y" gives (a, 1), (b, "") and (c, x=y): only the first "=" splits, and nothing is
// percent-decoded. An empty query would give one pair of empty strings, so decode() refuses it
// beforehand.
Pairs pairs_of(const std::string& query) {
    Pairs out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = query.find('&', start);
        const std::string pair =
            query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            out.emplace_back(pair, "");
        } else {
            out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        }
        if (amp == std::string::npos) {
            break;
        }
        start = amp + 1;
    }
    return out;
}

} // namespace

std::string unique_code_of(const std::string& cookie) {
    const std::size_t first = cookie.find('=');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t second = cookie.find('=', first + 1);
    return cookie.substr(first + 1,
                         second == std::string::npos ? std::string::npos : second - first - 1);
}

// Positions count from 0: "abcdefgh" gives "dg". Fewer than four characters give "", which
// unscramble() refuses.
std::string sub_code_of(const std::string& unique) {
    std::string sub;
    for (std::size_t i = 3; i < unique.size(); i += 3) {
        sub += unique[i];
    }
    return sub;
}

bool unscramble(const std::string& hex, const std::string& sub, std::u16string& text) {
    text.clear();
    // The test for an empty sub-code also keeps the modulo below from dividing by zero.
    if (sub.empty() || hex.size() % 4 != 0) {
        return false;
    }
    std::string bytes;
    // k counts bytes, not characters, so the key moves on between the two halves of a unit. "2061"
    // with sub-code "a" (0x61) gives the bytes 0x41 0x00, which is the unit for "A".
    for (std::size_t k = 0; 2 * k < hex.size(); ++k) {
        const int hi = hex_digit(hex[2 * k]);
        const int lo = hex_digit(hex[2 * k + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        const auto key = static_cast<unsigned char>(sub[k % sub.size()]);
        bytes += static_cast<char>((hi * 16 + lo) ^ key);
    }
    // Reached only when all digits were good, so text stays empty on failure; groups of four
    // digits leave no odd byte over.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return true;
}

std::string utf8_of(const std::u16string& text) {
    std::string out;
    for (const char16_t u : text) {
        const unsigned c = u;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // For example 0x4E0B becomes E4 B8 8B.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string auth_code(const std::string& local_ip, const std::string& unique) {
    // Letters for ". 0 1 2 3 4 5 6 7 8 9 :", the table the portal shares.
    const std::string table = VELMAR_AUTH_SUBST;
    std::string work;
    for (const char c : local_ip) {
        if (c == '.') {
            work += table[0];
        } else if (c >= '0' && c <= '9') {
            // The table is indexed 0 for ".", 1 to 10 for the digits and 11 for ":", so it needs
            // at least twelve characters. Other characters are dropped: "fe80::1" leaves five
            // letters, for 8, 0, two colons and 1.
            work += table[static_cast<std::size_t>(1 + (c - '0'))];
        } else if (c == ':') {
            work += table[11];
        }
    }
    // The count is taken before its own digits are added, and covers the substituted letters only.
    // An empty address therefore hashes "0" and the unique code.
    work += std::to_string(work.size());
    work += unique;
    WEXA::MD5_CTX ctx;
    WEXA::MD5Init(&ctx);
    WEXA::MD5Update(&ctx, reinterpret_cast<const unsigned char*>(work.data()),
                    static_cast<unsigned int>(work.size()));
    unsigned char digest[16];
    WEXA::MD5Final(digest, &ctx);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string Received::value(const std::string& key) const {
    for (const auto& [k, v] : pairs) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

Received decode(const HttpRequest& req) {
    Received r;
    r.content_type = header_of(req, "Content-Type");
    r.cookie = header_of(req, "Cookie");
    r.body = req.body;
    const std::string unique = unique_code_of(r.cookie);
    // Four is the least length that yields a sub-code character, at index 3. A cookie with a
    // shorter code is reported as "auth nocookie" too.
    if (unique.size() < 4) {
        r.auth = "auth nocookie";
        r.why = r.cookie.empty() ? "no cookie" : "no unique code of four characters";
        return r;
    }
    // Holds for each early return below; only the last step turns it into "auth ok", with why
    // still empty.
    r.auth = "auth bad";
    if (r.body.rfind("code=", 0) != 0) {
        r.why = "body is not code=...";
        return r;
    }
    std::u16string text;
    if (!unscramble(r.body.substr(5), sub_code_of(unique), text)) {
        r.why = "code is not lower-case hex in fours";
        return r;
    }
    r.combined = utf8_of(text);
    const std::string& c = r.combined;
    const std::string tail = "&auth_code=";
    const std::size_t amp = c.find('&');
    // The last occurrence counts, so a query value that contains the same text stays part of the
    // query.
    const std::size_t at = c.rfind(tail);
    if (c.rfind("Null=", 0) != 0 || amp == std::string::npos || at == std::string::npos ||
        at < amp) {
        r.why = "not Null=<digits>&<query>&auth_code=<32 hex>";
        return r;
    }
    r.nonce = c.substr(5, amp - 5);
    r.sent_auth = c.substr(at + tail.size());
    // With "Null=12&auth_code=..." both positions are the same "&"; the query is then empty and
    // refused below.
    r.query = at > amp ? c.substr(amp + 1, at - amp - 1) : std::string();
    bool hex_ok = r.sent_auth.size() == 32;
    for (const char ch : r.sent_auth) {
        hex_ok = hex_ok && hex_digit(ch) >= 0;
    }
    // The nonce must have two to eight digits, and the code 32 lower-case hex digits.
    if (!all_digits(r.nonce) || r.nonce.size() < 2 || r.nonce.size() > 8 || !hex_ok ||
        r.query.empty()) {
        r.why = "not Null=<digits>&<query>&auth_code=<32 hex>";
        return r;
    }
    r.pairs = pairs_of(r.query);
    // The pairs are already stored here, so a report whose code differs can still be inspected. A
    // missing User_localip counts as an empty address.
    if (r.sent_auth != auth_code(r.value("User_localip"), unique)) {
        r.why = "authentication code differs";
        return r;
    }
    r.auth = "auth ok";
    return r;
}

std::string json_line(const Received& r) {
    std::string pairs = "[";
    for (std::size_t i = 0; i < r.pairs.size(); ++i) {
        pairs += (i ? "," : "") + std::string("[") + json_bytes(r.pairs[i].first) + "," +
                 json_bytes(r.pairs[i].second) + "]";
    }
    pairs += "]";
    return "{\"auth\":" + json_bytes(r.auth) + ",\"why\":" + json_bytes(r.why) +
           ",\"content_type\":" + json_bytes(r.content_type) + ",\"nonce\":" + json_bytes(r.nonce) +
           ",\"query\":" + json_bytes(r.query) + ",\"pairs\":" + pairs + "}";
}

// A known key keeps its place, so changing a value of default_reply() leaves the order of the sent
// pairs alone.
void Reply::set(const std::string& key, const std::string& value) {
    for (auto& [k, v] : pairs) {
        if (k == key) {
            v = value;
            return;
        }
    }
    pairs.emplace_back(key, value);
}

void Reply::erase(const std::string& key) {
    for (auto it = pairs.begin(); it != pairs.end();) {
        // Going on from the iterator that erase() returns keeps the loop valid, and takes out
        // duplicates of the key as well.
        it = it->first == key ? pairs.erase(it) : it + 1;
    }
}

std::string Reply::text() const {
    if (!body.empty()) {
        return body;
    }
    // The default reply starts envcode, 0x1F, 7, 0x1E, cntenv; with plain_separators it starts
    // "envcode=7;cntenv=12".
    const char pair_sep = plain_separators ? ';' : '\x1e';
    const char field_sep = plain_separators ? '=' : '\x1f';
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) {
            out += pair_sep;
        }
        out += pairs[i].first;
        out += field_sep;
        out += pairs[i].second;
    }
    return out;
}

Reply default_reply() {
    Reply r;
    r.set("envcode", "7");
    r.set("cntenv", "12");
    r.set("Reply_Isp", "Zendro Broadband");
    r.set("ftp_isp", "Zendro IDC");
    r.set("Result_Hide", "0");
    // The escapes are UTF-8 bytes. The blank after \x88 also ends that escape, which would
    // otherwise swallow the digits of the time.
    r.set("itime", "2021/4/15 \xe4\xb8\x8b\xe5\x8d\x88 03:04:05");
    r.set("flags", "AP-0123456789A-X");
    r.set("result_url", "http://portal.velmar.example/app/result.aspx?id=42&k=v");
    return r;
}

Endpoint::Endpoint() : reply_(default_reply()) {}

void Endpoint::set_reply(Reply reply) {
    std::lock_guard<std::mutex> lock(mtx_);
    reply_ = std::move(reply);
}

Reply Endpoint::reply() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return reply_;
}

void Endpoint::set_side_log(std::string path) {
    std::lock_guard<std::mutex> lock(mtx_);
    side_log_ = std::move(path);
}

HttpReply Endpoint::answer(const HttpRequest& req) {
    // Decoding needs only the request, so it runs before the lock is taken.
    Received got = decode(req);
    HttpReply out;
    std::lock_guard<std::mutex> lock(mtx_);
    if (!side_log_.empty()) {
        // Written under the lock, so lines of parallel requests don't mix and their order matches
        // received_. The temporary stream closes at the end of the statement, before the reply is
        // returned; the line must be made before got is moved from.
        std::ofstream(side_log_, std::ios::app) << json_line(got) << "\n";
    }
    received_.push_back(std::move(got));
    out.status = reply_.status;
    out.body = reply_.text();
    return out;
}

std::vector<Received> Endpoint::received() const {
    std::lock_guard<std::mutex> lock(mtx_);
    return received_;
}

Endpoint& registered_endpoint() {
    // Built once, on the first call, so later changes to the environment variables have no effect.
    // It is never deleted and thus stays usable while other static objects are destroyed.
    static Endpoint* const endpoint = [] {
        auto* e = new Endpoint();
        if (const char* log = std::getenv("RIG_REPORT_LOG")) {
            e->set_side_log(log);
        }
        if (const char* fields = std::getenv("RIG_REPORT_REPLY")) {
            Reply r = default_reply();
            std::istringstream in(fields);
            std::string field;
            // Fields are split at blanks first and decoded afterwards, so a blank inside a value
            // is written %20, and a key that starts with "-" needs %2D. "-flags envcode=9 itime="
            // drops flags, changes envcode and empties itime.
            while (in >> field) {
                if (field[0] == '-') {
                    r.erase(percent_decode(field.substr(1)));
                    continue;
                }
                const std::size_t eq = field.find('=');
                // A field with neither a leading "-" nor a "=" is ignored.
                if (eq != std::string::npos) {
                    r.set(percent_decode(field.substr(0, eq)),
                          percent_decode(field.substr(eq + 1)));
                }
            }
            e->set_reply(std::move(r));
        }
        return e;
    }();
    return *endpoint;
}

namespace {

const RegisterPortalHandler kReport("/app/report.aspx", [](const HttpRequest& req) {
    // The endpoint is looked up per request, so registering the handler doesn't build it or read
    // the environment.
    return registered_endpoint().answer(req);
});

} // namespace

} // namespace rig::report
