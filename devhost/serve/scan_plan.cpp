/*
 * Turns the words of the command line into a ScanPlan and works out how long that plan can take.
 * make_scan_plan() settles the line first, then rates and parities, addresses and timeout, and
 * gives up at the first bad word with `error` set. The plan's methods work from its fields alone:
 * worst_case_ms() multiplies what wait_ms() gives for one address. longest_read is not set here
 * and stays 0, so until it is filled in the waits count no register data.
 */
#include "devhost/serve/scan_plan.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace devhost {

namespace {

// The usual rates of RS-485 meters, the commonest first so that a scan
// finds most meters early.
constexpr int kDefaultBauds[] = {9600, 19200, 4800, 2400, 38400, 115200};

// Digits only: strtol alone would also take leading blanks, a sign or trailing text. errno is
// cleared first because strtol sets it on overflow but does not reset it on success. `out` may
// have been written even when the answer is false.
bool whole(const std::string& text, long low, long high, long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0 && out >= low && out <= high;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    // getline yields no part after a final comma, so "9600," would pass as one rate; the empty
    // part added here makes the caller refuse it.
    if (!text.empty() && text.back() == ',') parts.emplace_back();
    return parts;
}

}  // namespace

int ScanPlan::line_settings() const {
    // Both lists are empty over TCP and their product would be 0, yet each address is still tried
    // once.
    return over_tcp() ? 1 : static_cast<int>(bauds.size() * parities.size());
}

int ScanPlan::wait_ms(int baud) const {
    if (baud <= 0) return timeout_ms;
    // Request and reply, 11 bits a byte at worst (with parity).
    const long bits = (8L + 5 + 2L * longest_read) * 11;
    // Rounded up to a whole millisecond. With longest_read 10 at 9600 baud: (8 + 5 + 20) * 11 =
    // 363 bits, 37.8 ms, so 38 on top of the timeout, 238 ms with the default 200.
    return timeout_ms + static_cast<int>((bits * 1000 + baud - 1) / baud);
}

long ScanPlan::worst_case_ms() const {
    const long addresses = last_address - first_address + 1;
    if (over_tcp()) return addresses * wait_ms(0);
    // One rate with a wait of 238 ms, three parities and 247 addresses come to 3 * 247 * 238 * 2 =
    // 352716 ms.
    long total = 0;
    for (const int baud : bauds)
        total += static_cast<long>(parities.size()) * addresses * wait_ms(baud) * 2;
    return total;
}

std::optional<ScanPlan> make_scan_plan(const ScanArgs& args, std::string& error) {
    ScanPlan plan;
    // True both when neither is given and when both are.
    if (args.port.empty() == args.tcp.empty()) {
        error =
            "give one of --port DEVICE (a serial line) and --tcp HOST:PORT (an RTU-over-TCP "
            "converter)";
        return std::nullopt;
    }
    plan.port = args.port;
    if (!args.tcp.empty()) {
        // The last colon splits host from port, so a host may hold colons itself: "::1:502" gives
        // "::1" and 502.
        const auto colon = args.tcp.rfind(':');
        long port = 0;
        if (colon == std::string::npos || colon == 0 ||
            !whole(args.tcp.substr(colon + 1), 1, 65535, port)) {
            error =
                "--tcp: expected HOST:PORT with a port from 1 to 65535, got \"" + args.tcp + "\"";
            return std::nullopt;
        }
        plan.tcp_host = args.tcp.substr(0, colon);
        plan.tcp_port = static_cast<int>(port);
        if (!args.bauds.empty() || !args.parities.empty()) {
            error = std::string(args.bauds.empty() ? "--parity" : "--baud") +
                    ": only for --port; over --tcp the converter drives its line itself";
            return std::nullopt;
        }
    } else {
        if (args.bauds.empty()) {
            plan.bauds.assign(std::begin(kDefaultBauds), std::end(kDefaultBauds));
        } else {
            for (const std::string& b : split(args.bauds)) {
                long baud = 0;
                if (!whole(b, 50, 4000000, baud)) {
                    error = "--baud: expected rates from 50 to 4000000, comma-separated, got \"" +
                            b + "\" in \"" + args.bauds + "\"";
                    return std::nullopt;
                }
                plan.bauds.push_back(static_cast<int>(baud));
            }
        }
        // The default takes the same path as a given list, so its order is also the order of the
        // plan's parities.
        const std::string parities = args.parities.empty() ? "N,E,O" : args.parities;
        for (const std::string& p : split(parities)) {
            if (p != "N" && p != "E" && p != "O") {
                error = "--parity: expected N, E or O, comma-separated, got \"" + p + "\" in \"" +
                        parities + "\"";
                return std::nullopt;
            }
            plan.parities.push_back(p[0]);
        }
    }
    if (!args.addresses.empty()) {
        // A single address stands for both ends: "5" is 5 to 5. The first dash splits a range, so
        // "1-2-3" leaves "2-3" as its end, which whole() refuses, as it does the empty start of
        // "-5".
        const auto dash = args.addresses.find('-');
        long first = 0;
        long last = 0;
        const bool range =
            dash == std::string::npos
                ? whole(args.addresses, 1, 247, first) && whole(args.addresses, 1, 247, last)
                : whole(args.addresses.substr(0, dash), 1, 247, first) &&
                      whole(args.addresses.substr(dash + 1), 1, 247, last);
        if (!range || first > last) {
            error = "--addresses: expected FROM-TO with 1 <= FROM <= TO <= 247, got \"" +
                    args.addresses + "\"";
            return std::nullopt;
        }
        plan.first_address = static_cast<int>(first);
        plan.last_address = static_cast<int>(last);
    }
    if (!args.timeout_ms.empty()) {
        long t = 0;
        if (!whole(args.timeout_ms, 10, 10000, t)) {
            error = "--timeout-ms: expected a whole number from 10 to 10000, got \"" +
                    args.timeout_ms + "\"";
            return std::nullopt;
        }
        plan.timeout_ms = static_cast<int>(t);
    }
    return plan;
}

}  // namespace devhost
