/*
 * Splits a request target at its first '?', then decodes the path and each name and value
 * separately, so an escaped '&' or '=' stays part of its text. data_id_of() reads an id from text
 * already decoded.
 */
#include "devhost/http/url_query.h"

#include "devhost/format/hex_text.h"

namespace devhost {

namespace {

bool decoded(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // Past the end a digit reads as -1, so "%4" fails like "%G1"; "%2C" gives 2 * 16 + 12
            // = 44, a comma.
            const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return true;
}

}  // namespace

bool parse_target(const std::string& target, UrlTarget& out) {
    const std::size_t mark = target.find('?');
    if (!decoded(target.substr(0, mark), out.path)) return false;
    out.query.clear();
    if (mark == std::string::npos) return true;
    const std::string query = target.substr(mark + 1);
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            std::string name, value;
            // Without a '=' the whole pair is the name, and its value stays "".
            if (!decoded(pair.substr(0, eq), name)) return false;
            if (eq != std::string::npos && !decoded(pair.substr(eq + 1), value)) return false;
            out.query[name] = value;
        }
        // After the last pair this is size() + 1, which ends the loop.
        at = end + 1;
    }
    return true;
}

bool data_id_of(const std::string& text, std::uint32_t& id) {
    // Ten digits are the length of 4294967295, so n can't overflow before the range check below.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (n > 4294967295ULL) return false;
    id = static_cast<std::uint32_t>(n);
    return true;
}

}  // namespace devhost
