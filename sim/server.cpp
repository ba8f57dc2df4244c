/*
 * Two poll loops feed received bytes to a framer, hand each complete request to the one Slave and
 * send its reply at the due time. The RTU loop watches a single pseudo-terminal, the TCP loop a
 * set of listeners and the connections accepted from them, and both watch the stop descriptor as
 * well. Both answer through serve, whose false result ends the loop. Waiting for a due time holds
 * up the whole loop, so requests are answered strictly one after another, even across connections.
 */
#include "sim/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <list>

namespace yd2010sim {

namespace {

using Clock = std::chrono::steady_clock;

// A fragment that stays incomplete this long is line noise. A master writes
// each request in one piece, so the pseudo-terminal never splits one for
// longer than a scheduling delay.
constexpr int kQuietLineMs = 50;

// Sleeps until `due`, unless a stop signal comes first (then false).
bool wait_until(Clock::time_point due, const StopSignal& stop) {
    // ppoll can return early, for instance when a signal interrupts it, so each turn works out
    // afresh how much time is left and looks at the stop flag again.
    for (;;) {
        if (stop.raised()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()).count();
        if (left <= 0) return true;
        pollfd p{stop.fd(), POLLIN, 0};
        // Microseconds split into seconds and nanoseconds: 2,500,000 left gives 2 s and
        // 500,000,000 ns.
        timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        ppoll(&p, 1, &ts, nullptr);
    }
}

void log(bool verbose, const Reply& r) {
    if (verbose && !r.note.empty()) std::fprintf(stderr, "yd2010-sim: %s\n", r.note.c_str());
}

// Writes what the peer takes; a peer that stopped reading loses the rest,
// as a reply is lost on a line nobody listens to.
void send_all(int fd, const Frame& bytes, bool socket) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send works on sockets only, so the pseudo-terminal goes through write. Either may take
        // just part of the bytes, hence the running offset.
        const ssize_t n = socket ? send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Answers one request; false when the simulator should end.
bool serve(Slave& slave, const Frame& request, Clock::time_point arrived, int fd, bool socket,
           const StopSignal& stop, bool verbose) {
    const Reply r = slave.handle(request);
    // Must come before the test for an empty reply: the read that ends the run also leaves the
    // reply empty and would otherwise pass for ordinary silence.
    if (slave.finished()) return false;
    log(verbose, r);
    if (r.bytes.empty()) return true;
    // The due time counts from the arrival, so time spent in handle is part of the delay, not
    // added to it.
    if (!wait_until(arrived + r.due, stop)) return false;
    send_all(fd, r.bytes, socket);
    return true;
}

}  // namespace

void serve_rtu(RtuPty& line, Slave& slave, const StopSignal& stop, bool verbose,
               const LineSettings& speed) {
    RtuFramer framer;
    std::uint8_t buf[512];
    while (!stop.raised()) {
        pollfd p[2] = {{line.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
        // Only a partial frame sets a timeout, so a result of 0 means that the line fell quiet in
        // the middle of one.
        const int ready = poll(p, 2, framer.partial() ? kQuietLineMs : -1);
        if (ready < 0 && errno != EINTR) return;
        if (stop.raised()) return;
        const auto now = Clock::now();
        if (ready == 0) {
            if (auto f = framer.line_quiet())
                if (line.set_to(speed) && !serve(slave, *f, now, line.fd(), false, stop, verbose))
                    return;
            continue;
        }
        // After an interrupted poll revents still holds its initial 0, so nothing is read and the
        // loop polls again.
        if (!(p[0].revents & POLLIN)) continue;
        const ssize_t n = read(line.fd(), buf, sizeof buf);
        if (n <= 0) continue;
        framer.feed(buf, static_cast<std::size_t>(n));
        while (auto f = framer.next()) {
            // The frame has already left the framer, so skipping it drops this request alone.
            if (!line.set_to(speed)) {
                if (verbose) std::fprintf(stderr, "request at another rate: ignored\n");
                continue;
            }
            if (!serve(slave, *f, now, line.fd(), false, stop, verbose)) return;
        }
    }
}

void serve_tcp(TcpListener& listener, Slave& slave, const StopSignal& stop, bool verbose) {
    serve_tcp(std::vector<TcpListener*>{&listener}, slave, stop, verbose);
}

void serve_tcp(const std::vector<TcpListener*>& listeners, Slave& slave, const StopSignal& stop,
               bool verbose, Transport framing) {
    struct Connection {
        int fd;
        TcpFramer framer;
        RtuFramer rtu;
    };
    const bool rtu = framing == Transport::Rtu;
    std::list<Connection> connections;
    std::uint8_t buf[512];
    bool running = true;
    while (running && !stop.raised()) {
        // Rebuilt each round in a fixed order that the indexes below rely on: the stop descriptor
        // at 0, the listeners from 1, then the connections in list order. With two listeners the
        // first connection is entry 3.
        std::vector<pollfd> p = {{stop.fd(), POLLIN, 0}};
        for (const TcpListener* l : listeners) p.push_back({l->fd(), POLLIN, 0});
        for (const Connection& c : connections) p.push_back({c.fd, POLLIN, 0});
        if (poll(p.data(), p.size(), -1) < 0 && errno != EINTR) break;
        if (stop.raised()) break;
        for (std::size_t l = 0; l < listeners.size(); ++l) {
            if (!(p[1 + l].revents & POLLIN)) continue;
            const int fd = accept4(listeners[l]->fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections.push_back({fd, TcpFramer(), RtuFramer()});
        }
        std::size_t k = 1 + listeners.size();
        // k advances even when a connection is erased, because its poll entry stays in the vector;
        // otherwise the later connections would be matched with the wrong entries.
        for (auto it = connections.begin(); it != connections.end() && running; ++k) {
            // Connections accepted in this round have no poll entry yet.
            if (k >= p.size() || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                ++it;
                continue;
            }
            const ssize_t n = recv(it->fd, buf, sizeof buf, 0);
            if (n > 0) {
                const auto now = Clock::now();
                if (rtu) {
                    it->rtu.feed(buf, static_cast<std::size_t>(n));
                } else {
                    it->framer.feed(buf, static_cast<std::size_t>(n));
                }
                // One recv can bring several requests; they are answered in order and share one
                // arrival time.
                while (running)
                    if (auto f = rtu ? it->rtu.next() : it->framer.next())
                        running = serve(slave, *f, now, it->fd, true, stop, verbose);
                    else
                        break;
            }
            // A result of 0 means the peer has closed. EINTR and EAGAIN leave the connection for a
            // later round.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) || it->framer.broken()) {
                close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Connection& c : connections) close(c.fd);
}

}  // namespace yd2010sim
