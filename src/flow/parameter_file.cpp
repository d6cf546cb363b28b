/*
 * Reads a text file of "key value" lines into the record, chiefly into its FTP test parameters.
 * vLoadParaFile splits each line into two tokens and picks the field by the key; file_pair,
 * file_integer and file_duration turn the value into numbers. Lines take effect in file order, so
 * a repeated key keeps its last value, and an AutoTest line decides whether the lines after it are
 * read at all.
 */
#include "flow/parameter_file.h"

#include "flow/pretest_common.h"
#include "flow/test_parameters.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace WEXA {

using namespace pretest;

namespace {

// The parameter file's integers: the leading [blanks] [sign] digits,
// saturated to 32 bits; no digits reads as 0.
int32_t file_integer(const std::string& token) {
    std::size_t i = 0;
    // strchr also finds the terminating zero of its search set, so a zero byte in the token needs
    // its own test to end the blanks.
    while (i < token.size() && std::strchr(" \t\n\v\f\r", token[i]) != nullptr && token[i] != 0) {
        ++i;
    }
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    int64_t v = 0;
    // One above the 32-bit maximum, so that -2147483648 can still be reached before the sign is
    // applied. Clamping after each digit keeps v * 10 + 9 far inside 64 bits however many digits
    // follow: "99999999999" ends as 2147483647, and "-12x" as -12.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    while (i < token.size() && is_digit(token[i])) {
        v = v * 10 + (token[i] - '0');
        if (v > kLimit) {
            v = kLimit;
        }
        ++i;
    }
    if (negative) {
        return static_cast<int32_t>(
            -v < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min() : -v);
    }
    return static_cast<int32_t>(
        v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : v);
}

// The file's pair: pieces cut at ",", empty pieces skipped; upload first.
std::pair<std::string, std::string> file_pair(const std::string& token) {
    // "30,60" gives "30" and "60", "3,,7" gives "3" and "7", and ",5" gives "5" as the upload
    // piece, because an empty piece does not hold its place.
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos <= token.size() && pieces.size() < 2) {
        std::size_t comma = token.find(',', pos);
        if (comma == std::string::npos) {
            comma = token.size();
        }
        if (comma > pos) {
            pieces.push_back(token.substr(pos, comma - pos));
        }
        pos = comma + 1;
    }
    // Callers get two strings in each case; a missing piece is empty and later reads as 0.
    pieces.resize(2);
    return {pieces[0], pieces[1]};
}

// A test time from the file: a signed value or one above the longest test
// time gives 0.
uint64_t file_duration(gCommon& com, const char* which, const std::string& piece) {
    // The sign has to be looked for here, since file_integer would accept it: "+5" gives 0, not 5.
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) {
        ++i;
    }
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        return 0;
    }
    const int32_t v = file_integer(piece);
    // Tested before the cast below, where a negative number would turn into a huge unsigned one.
    if (v < 0) {
        return 0;
    }
    if (static_cast<uint64_t>(v) > kMaxDurationSeconds) {
        com.vSavelog(wxString::Format("[vLoadParaFile]%s TestSec above %llu s is not used", which,
                                      static_cast<unsigned long long>(kMaxDurationSeconds)));
        return 0;
    }
    return static_cast<uint64_t>(v);
}

} // namespace

void vLoadParaFile(gCommon& com, const std::string& path) {
    // The pointer closes the file on each way out; the deleter is not called when fopen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rt"), &std::fclose);
    if (!file) {
        return;
    }
    // Cleared as soon as the file opens, whatever its lines hold.
    com.bAutoTestErrLog = false;
    FtpTestPara& p = com.gFtpPara;
    char line[256];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        // At most two tokens are kept. Blanks separate them, so a value cannot contain a blank,
        // and text after the value is ignored.
        std::vector<std::string> tokens;
        for (char *save = nullptr, *tok = strtok_r(line, " \t\n", &save);
             tok != nullptr && tokens.size() < 2; tok = strtok_r(nullptr, " \t\n", &save)) {
            tokens.emplace_back(tok);
        }
        // Skips blank lines and lines whose first token starts with "/".
        if (tokens.empty() || tokens[0][0] == '/') {
            continue;
        }
        const std::string& key = tokens[0];
        // "Y" or "y" turns the automatic mode on and reading goes on. Another value, or none,
        // stops the reading; fields set by earlier lines keep their new values.
        if (key == "AutoTest") {
            if (tokens.size() > 1 && (tokens[1] == "Y" || tokens[1] == "y")) {
                com.AutoTest = true;
                continue;
            }
            break;
        }
        // A key without a value leaves its field as it was.
        if (tokens.size() < 2) {
            continue;
        }
        const std::string& value = tokens[1];
        // Stores the value as text and logs it. secret affects only the log line, where the mask
        // stands in for the value; the field still gets the real text.
        auto text = [&](wxString& field, const char* name, bool secret) {
            field = widen(value);
            com.vSavelog(wxString::FromUTF8("完成讀取參數") + name + "=" +
                         (secret ? wxString(kPasswordMask) : field));
        };
        if (key == "IPv6_Enable") {
            text(com.Ipv6_Enable, "IPv6_Enable", false);
        } else if (key == "FtpServer") {
            text(p.url, "FtpServer", false);
        } else if (key == "FtpUser") {
            text(p.uid, "FtpUser", false);
        } else if (key == "FtpPassword") {
            text(p.pwd, "FtpPassword", true);
        } else if (key == "UploadPath") {
            text(p.ul_path, "UploadPath", false);
        } else if (key == "DownloadFile") {
            text(p.dl_path, "DownloadFile", false);
        } else if (key == "TestSec") {
            // "30,60" sets 30 s for upload and 60 s for download; "30" alone sets the download
            // time to 0 rather than leaving it as it was.
            const auto [up, down] = file_pair(value);
            p.ul_duration = file_duration(com, "upload", up);
            com.vSavelog(wxString::FromUTF8("完成讀取參數upload TestSec=") +
                         wxString::Format("%llu", static_cast<unsigned long long>(p.ul_duration)));
            p.dl_duration = file_duration(com, "download", down);
            com.vSavelog(wxString::FromUTF8("完成讀取參數download TestSec=") +
                         wxString::Format("%llu", static_cast<unsigned long long>(p.dl_duration)));
        } else if (key == "Session" || key == "Buffersize") {
            const bool session = key == "Session";
            const auto [up, down] = file_pair(value);
            // References let both keys share the code below: Session writes the session counts,
            // Buffersize the buffer sizes. Unlike the test times, these values keep their sign and
            // have no limit beyond 32 bits.
            int64_t& up_field = session ? p.ul_session : p.lULBufferSize;
            int64_t& down_field = session ? p.dl_session : p.lDLBufferSize;
            up_field = file_integer(up);
            com.vSavelog(wxString::FromUTF8("完成讀取參數upload ") + key + "=" +
                         wxString::Format("%lld", static_cast<long long>(up_field)));
            down_field = file_integer(down);
            com.vSavelog(wxString::FromUTF8("完成讀取參數download ") + key + "=" +
                         wxString::Format("%lld", static_cast<long long>(down_field)));
        } else if (key == "Test_upbound") {
            p.Test_upbound = static_cast<double>(file_integer(value));
            com.vSavelog(wxString::FromUTF8("完成讀取參數Test_upbound=") +
                         wxString::Format("%.0f", p.Test_upbound));
        }
    }
}

} // namespace WEXA
