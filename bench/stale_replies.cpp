// How often a link takes another request's reply for its answer, when every
// third reply comes late: reads of two registers, each read from another
// address and each register holding its address, so that a stale answer
// shows. Prints one line per link, lateness, server and pacing: the reads
// answered, and how many of those carried another read's registers.
//   stale_replies [TIMEOUT_MS [READS]]
// The server either ignores the requests that come while it is late (a busy
// meter) or answers them afterwards (yd2010-sim, a converter). Back to back
// is how the reads of one poll cycle go out; paced leaves three timeouts
// between them, as a poll interval does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "tests/support/link_to_server.h"
#include "tests/support/modbus_test_server.h"

namespace {

using Transport = ModbusTestServer::Transport;

struct Count {
    int answered = 0;
    int stale = 0;
};

Count run(Transport transport, double late, bool hears, bool paced, int timeout_ms, int reads) {
    ModbusTestServer server(transport);
    for (int address = 0; address < 700; ++address) {
        server.set_register(1, address, static_cast<std::uint16_t>(address));
    }
    server.late_hears = hears;
    server.late_ms = static_cast<int>(late * timeout_ms);
    devhost::ModbusLink link(link_to(server, timeout_ms));
    Count count;
    for (int start = 1; start <= reads; ++start) {
        if (start % 3 == 0) server.late_replies = 1;
        const auto r = devhost::run_blocking(link.read_registers(1, start, 2));
        if (r.ok) {
            ++count.answered;
            if (r.words.at(0) != start) ++count.stale;
        }
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(3 * timeout_ms));
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int timeout_ms = argc > 1 ? std::atoi(argv[1]) : 50;
    const int reads = argc > 2 ? std::atoi(argv[2]) : 36;
    const struct {
        const char* name;
        Transport transport;
    } links[] = {
        {"serial", Transport::Rtu}, {"rtu_tcp", Transport::RtuTcp}, {"tcp", Transport::Tcp}};
    std::printf("%-8s %-5s %-7s %-12s %s\n", "link", "late", "server", "pacing", "stale/answered");
    for (const auto& l : links) {
        for (const double late : {2.2, 2.5, 3.5}) {
            for (const bool hears : {false, true}) {
                // A gateway answers Modbus TCP's requests in turn.
                if (l.transport == Transport::Tcp && !hears) continue;
                for (const bool paced : {false, true}) {
                    const Count c = run(l.transport, late, hears, paced, timeout_ms, reads);
                    std::printf("%-8s %-5.1f %-7s %-12s %d/%d\n", l.name, late,
                                hears ? "queues" : "busy", paced ? "paced" : "back-to-back",
                                c.stale, c.answered);
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
