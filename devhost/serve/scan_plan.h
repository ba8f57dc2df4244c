// What `devhost scan` tries on a line: the rates, parities and addresses,
// from the command line's lists, and how long that can take at most.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devhost {

struct ScanPlan {
    std::string port;      // a serial line, or
    std::string tcp_host;  // an RTU-over-TCP converter, which drives its line itself
    int tcp_port = 0;
    std::vector<int> bauds;  // empty over TCP: the converter's rate is its own
    std::vector<char> parities;
    int first_address = 1;
    int last_address = 247;
    int timeout_ms = 200;
    // The most registers one of the scan's reads asks for: at a slow rate
    // the reply's wire time is waited for on top of the timeout.
    int longest_read = 0;

    bool over_tcp() const { return !tcp_host.empty(); }
    // The line settings each address is tried with.
    int line_settings() const;
    int attempts() const { return line_settings() * (last_address - first_address + 1); }
    // How long an address is waited for at `baud` (0 over TCP).
    int wait_ms(int baud) const;
    // A silent address costs its wait and, on a serial line, as long again
    // while the link waits for a late reply to drain.
    long worst_case_ms() const;
};

// The command line's words as given (empty: the option's default). Returns
// nothing and sets `error`, naming the option and what it takes, on a bad one.
struct ScanArgs {
    std::string port, tcp, bauds, parities, addresses, timeout_ms;
};
std::optional<ScanPlan> make_scan_plan(const ScanArgs& args, std::string& error);

}  // namespace devhost
