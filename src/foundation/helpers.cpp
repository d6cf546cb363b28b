/*
 * Small helpers for splitting text, reading key-value lists, writing log lines and checking
 * addresses. processkeyval builds on split, getvalfromkey reads the map it returns, and writeLog
 * puts getCurrentSystemTime in front of each line. Failures come back as plain values such as an
 * empty string, 0, false or -1, so callers must test for them.
 */
#include "wexa_helpers.h"
#include "wexa_text.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <ctime>

namespace WEXA {

namespace {
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 0;
constexpr int kVersionRevision = 3;
} // namespace

PieceList split(const wxString& text, const wxString& sep) {
    PieceList pieces;
    if (text.empty()) {
        return pieces;
    }
    if (sep.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    // The added separator closes the last piece, so the loop needs no special case for it. Empty
    // pieces are kept: "a;" gives "a" and "".
    const wxString work = text + sep;
    size_t pos = 0;
    size_t hit;
    while ((hit = work.find(sep, pos)) != wxString::npos) {
        pieces.push_back(work.substr(pos, hit - pos));
        pos = hit + sep.length();
    }
    return pieces;
}

KeyValMap processkeyval(const wxString& text) {
    KeyValMap map;
    if (text.empty()) {
        return map;
    }
    for (const wxString& pair : split(text, ";")) {
        if (pair.empty()) {
            continue;
        }
        const PieceList parts = split(pair, "=");
        // "k" alone is skipped, while "k=" has two pieces and is stored with an empty value.
        if (parts.size() < 2) {
            continue;
        }
        wxString& value = map[parts[0]];
        // Appending means a repeated key joins its values: "k=1;k=2" stores "12".
        value += parts[1];
        // Puts back the equals signs inside a value, so "u=a=b" stores "a=b" under "u".
        for (size_t i = 2; i < parts.size(); ++i) {
            value += "=";
            value += parts[i];
        }
    }
    return map;
}

// A missing key and a key with an empty value look the same to the caller.
wxString getvalfromkey(KeyValMap map, const wxString& key) {
    const auto it = map.find(key);
    return it == map.end() ? wxString() : it->second;
}

wxString GetAppVersion(int type) {
    switch (type) {
    case 1:
        return wxString::Format("%d.%d", kVersionMajor, kVersionMinor);
    case 2:
        return wxString::Format("%d.%d.%d", kVersionMajor, kVersionMinor, kVersionRevision);
    default:
        return "3.0.3.0";
    }
}

std::string getCurrentSystemTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return "error";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

// Opens and closes the file on each call, so no handle is kept between lines.
int writeLog(const std::string& path, const wxString& text) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) {
        std::fprintf(stderr, "Couldn't open %s\n", path.c_str());
        return -1;
    }
    const std::string line = getCurrentSystemTime() + "," + szLocaleBytes(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return 0;
}

void ReplaceStringInPlace(std::string& subject, const std::string& search,
                          const std::string& replace) {
    if (search.empty()) {
        return;
    }
    size_t pos = 0;
    while ((pos = subject.find(search, pos)) != std::string::npos) {
        subject.replace(pos, search.length(), replace);
        // Steps past the inserted text, so replacing "a" with "aa" ends instead of matching its
        // own output.
        pos += replace.length();
    }
}

// 0 is never a valid interface index, so it stands for a null or unknown name.
unsigned int getifindex(const char* name) {
    return name == nullptr ? 0 : if_nametoindex(name);
}

// inet_pton returns 1 only when the whole text is an address, so trailing characters make it fail.
bool is_valid_ipv4(const char* text) {
    in_addr addr{};
    return text != nullptr && inet_pton(AF_INET, text, &addr) == 1;
}

bool is_valid_ipv6(const char* text) {
    in6_addr addr{};
    return text != nullptr && inet_pton(AF_INET6, text, &addr) == 1;
}

} // namespace WEXA
