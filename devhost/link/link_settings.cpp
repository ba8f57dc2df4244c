/*
 * Turns the link members of a device's JSON settings into a LinkSettings, and builds that struct's
 * sharing key, comparison and display text. The parser first settles the kind of link, then reads
 * the line members over the struct's defaults, and last checks that serial-only settings were not
 * given for a TCP link. It stops at the first bad member, so `error` describes one problem at a
 * time and no half-filled struct is returned.
 */
#include "devhost/link/link_settings.h"

#include <limits>
#include <sstream>

namespace devhost {

namespace {

// An integer member within [lo, hi]; absent or null keeps `value`.
bool read_int(const Json::Value& s, const char* name, int lo, int hi, int& value,
              std::string& error) {
    if (!s.isMember(name) || s[name].isNull()) return true;
    const Json::Value& v = s[name];
    // The type test comes first because asLargestInt throws on a string or an object. The range is
    // checked in 64 bits, so asInt below cannot overflow.
    if (!v.isInt64() || v.asLargestInt() < lo || v.asLargestInt() > hi) {
        std::ostringstream m;
        m << "member \"" << name << "\" must be an integer from " << lo << " to " << hi;
        error = m.str();
        return false;
    }
    value = v.asInt();
    return true;
}

}  // namespace

// The prefix keeps the kinds apart: "tcp:gw:502" and "rtu_tcp:gw:502" are different links. A
// serial key is the path alone, so differing line settings still meet on one key, and same_line
// tells them apart.
std::string LinkSettings::key() const {
    switch (kind) {
        case Kind::Tcp:
            return "tcp:" + host + ":" + std::to_string(tcp_port);
        case Kind::RtuTcp:
            return "rtu_tcp:" + host + ":" + std::to_string(tcp_port);
        case Kind::Serial:
            break;
    }
    return "serial:" + port;
}

// Leaves out the path, host and TCP port, which the key covers, and the slave address, which may
// differ between devices on one line.
bool LinkSettings::same_line(const LinkSettings& o) const {
    return kind == o.kind && baud == o.baud && parity == o.parity && data_bits == o.data_bits &&
           stop_bits == o.stop_bits && rs485 == o.rs485 && rts == o.rts &&
           rts_delay_us == o.rts_delay_us && timeout_ms == o.timeout_ms && gap_ms == o.gap_ms;
}

std::string LinkSettings::describe() const {
    std::ostringstream d;
    if (kind == Kind::Tcp) {
        d << host << ':' << tcp_port;
    } else if (kind == Kind::RtuTcp) {
        d << "rtu over tcp " << host << ':' << tcp_port;
    } else {
        // Gives, for example, "/dev/ttyUSB0 9600 8N1".
        d << port << ' ' << baud << ' ' << data_bits << parity << stop_bits;
        if (rs485) d << " rs485";
    }
    return d.str();
}

std::optional<LinkSettings> parse_link_settings(const Json::Value& s, int default_baud,
                                                std::string& error) {
    LinkSettings link;
    link.baud = default_baud;
    // Must come before the isMember calls, which JsonCpp allows only on an object or null.
    if (!s.isObject()) {
        error = "settings must be a JSON object";
        return std::nullopt;
    }
    const bool has_port = s.isMember("port") && !s["port"].isNull();
    const bool has_tcp = s.isMember("tcp") && !s["tcp"].isNull();
    const bool has_rtu_tcp = s.isMember("rtu_tcp") && !s["rtu_tcp"].isNull();
    // The flags add up as 0 or 1: the sum is 0 with none given and 2 or 3 with several. A null
    // member counts as not given.
    if (has_port + has_tcp + has_rtu_tcp != 1) {
        error =
            "exactly one of the members \"port\" (a serial device path), \"tcp\" "
            "(\"host:port\" of a Modbus TCP gateway) and \"rtu_tcp\" (\"host:port\" of a "
            "converter that passes RTU frames over TCP) must be given";
        return std::nullopt;
    }
    if (has_port) {
        if (!s["port"].isString() || s["port"].asString().empty()) {
            error = "member \"port\" must be a serial device path such as \"/dev/ttyUSB0\"";
            return std::nullopt;
        }
        link.kind = LinkSettings::Kind::Serial;
        link.port = s["port"].asString();
    } else {
        const char* member = has_tcp ? "tcp" : "rtu_tcp";
        const std::string tcp = s[member].isString() ? s[member].asString() : "";
        // The last colon splits the text, so a host may hold colons itself: "::1:502" gives host
        // "::1" and port 502.
        const auto colon = tcp.rfind(':');
        int port = 0;
        bool ok = colon != std::string::npos && colon > 0 && colon + 1 < tcp.size();
        if (ok) {
            try {
                std::size_t used = 0;
                port = std::stoi(tcp.substr(colon + 1), &used);
                // stoi stops quietly at the first non-digit, so the whole tail must be used up:
                // "gw:502x" uses 3 of 4 characters and fails. Text without a number, or one too
                // big for int, throws instead.
                ok = used == tcp.size() - colon - 1 && port >= 1 && port <= 65535;
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) {
            error = std::string("member \"") + member +
                    "\" must be \"host:port\" with a port from 1 to 65535, such as "
                    "\"192.168.1.20:502\"";
            return std::nullopt;
        }
        link.kind = has_tcp ? LinkSettings::Kind::Tcp : LinkSettings::Kind::RtuTcp;
        link.host = tcp.substr(0, colon);
        link.tcp_port = port;
    }

    if (!read_int(s, "baud", 50, 4000000, link.baud, error)) return std::nullopt;
    if (s.isMember("parity") && !s["parity"].isNull()) {
        const std::string p = s["parity"].isString() ? s["parity"].asString() : "";
        if (p != "N" && p != "E" && p != "O") {
            error = "member \"parity\" must be \"N\", \"E\" or \"O\"";
            return std::nullopt;
        }
        link.parity = p[0];
    }
    if (!read_int(s, "data_bits", 5, 8, link.data_bits, error)) return std::nullopt;
    if (!read_int(s, "stop_bits", 1, 2, link.stop_bits, error)) return std::nullopt;
    if (!read_int(s, "slave", 1, 247, link.slave, error)) return std::nullopt;
    // The upper limit also keeps ModbusLink's conversion to 32-bit microseconds in range: 60000 ms
    // is 60,000,000 us.
    if (!read_int(s, "timeout_ms", 1, 60000, link.timeout_ms, error)) return std::nullopt;
    // With 0 as the lowest value accepted, a negative delay can only mean that none was given.
    if (!read_int(s, "rts_delay_us", 0, 1000000, link.rts_delay_us, error)) return std::nullopt;
    if (!read_int(s, "gap_ms", 0, 60000, link.gap_ms, error)) return std::nullopt;
    if (s.isMember("rs485") && !s["rs485"].isNull()) {
        if (!s["rs485"].isBool()) {
            error = "member \"rs485\" must be true or false";
            return std::nullopt;
        }
        link.rs485 = s["rs485"].asBool();
    }
    if (s.isMember("rts") && !s["rts"].isNull()) {
        const std::string r = s["rts"].isString() ? s["rts"].asString() : "";
        if (r != "none" && r != "up" && r != "down") {
            error = "member \"rts\" must be \"none\", \"up\" or \"down\"";
            return std::nullopt;
        }
        link.rts = r;
    }
    // Looks at values, not presence: "rs485" false or "rts" "none" passes on a TCP link, while a
    // "rts_delay_us" of 0 is refused.
    if (link.kind != LinkSettings::Kind::Serial &&
        (link.rs485 || link.rts != "none" || link.rts_delay_us >= 0)) {
        error = std::string(
                    "members \"rs485\", \"rts\" and \"rts_delay_us\" apply to serial lines, "
                    "not to \"") +
                (has_tcp ? "tcp" : "rtu_tcp") + "\" (the converter drives its line itself)";
        return std::nullopt;
    }
    return link;
}

// A member newly read by parse_link_settings must be added here too. The list is built on the
// first call, and the reference stays valid afterwards.
const std::vector<std::string>& link_setting_members() {
    static const std::vector<std::string> names = {
        "port",  "tcp",   "rtu_tcp", "baud",         "parity",     "data_bits", "stop_bits",
        "slave", "rs485", "rts",     "rts_delay_us", "timeout_ms", "gap_ms"};
    return names;
}

}  // namespace devhost
