/*
 * Reads number texts strictly, converts between byte texts and wxString, and writes the trace line
 * of a stopped exchange. Each parser accepts the whole text or returns false: it checks the shape
 * itself and leaves the value to std::from_chars. Nothing here keeps state between calls.
 */
#include "flow/pretest_common.h"

#include "wexa_text.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

namespace WEXA::pretest {

wxString widen(const std::string& text) {
    // Without a zero byte, find gives npos and substr keeps the whole text.
    return szFromLocaleBytes(text.substr(0, text.find('\0')));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool parse_unsigned_whole(const std::string& s, uint64_t& out) {
    if (s.empty() || !is_digit(s.front())) {
        return false;
    }
    // A stray character is noticed only after out is written: "12x" stores 12 and returns false,
    // so read out only after true.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parse_signed_whole(const std::string& s, int64_t& out) {
    std::size_t start = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        start = 1;
    }
    if (start >= s.size() || !is_digit(s[start])) {
        return false;
    }
    // from_chars takes "-" but not "+"; keep the sign ourselves.
    const std::string digits = (negative ? "-" : "") + s.substr(start);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
}

bool parse_decimal_whole(const std::string& s, double& out) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // A lone "." or sign fails here, while "5." and ".5" pass.
    if (digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (i >= s.size() || !is_digit(s[i])) {
            return false;
        }
        while (i < s.size() && is_digit(s[i])) {
            ++i;
        }
    }
    if (i != s.size()) {
        return false;
    }
    const bool negative = s[0] == '-';
    // from_chars rejects a leading "+", so the sign is cut off and applied at the end: "-.5e1"
    // parses ".5e1" as 5 and gives -5.
    const std::string body = s.substr(mantissa);
    double v = 0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // An exponent out of range, as in "1e999", fails here and leaves out untouched.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v)) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

std::string ascii_of(const wxString& text) {
    return text.IsAscii() ? text.ToStdString() : std::string("\x01");
}

void trace_exception(const gCommon& com, const char* who) {
    try {
        // The bare throw raises the exception being handled again to learn its type; with none in
        // flight the program would terminate.
        throw;
    } catch (const std::exception& e) {
        com.vSavelog(wxString::Format("[%s]stopped by an exception: %s", who, e.what()));
    } catch (...) {
        com.vSavelog(wxString::Format("[%s]stopped by an exception", who));
    }
}

} // namespace WEXA::pretest
