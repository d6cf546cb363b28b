// Helpers shared by the fuzz targets: the toolkit started once, and the
// input cut into pieces at NUL bytes.
#pragma once

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

inline void vStartOnce() {
    static const bool started = [] {
        static wxInitializer init;
        // Parsers may trace; the fuzzer's output must stay readable.
        wxLog::EnableLogging(false);
        return true;
    }();
    (void)started;
}

inline std::vector<std::string> Pieces(const uint8_t* data, std::size_t size, std::size_t most) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && out.size() < most) {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

// Outside bytes as the programs read them: UTF-8, else 8-bit.
inline wxString Text(const std::string& s) {
    wxString w = wxString::FromUTF8(s.data(), s.size());
    return w.empty() && !s.empty() ? wxString::From8BitData(s.data(), s.size()) : w;
}

} // namespace fuzz
