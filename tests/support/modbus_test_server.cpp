/*
 * Runs a libmodbus server in a thread that receives requests, hands them to handle and replies
 * through the same context. The constructor prepares a listening socket or a pseudo-terminal
 * master before the thread starts. Ordinary requests go to modbus_reply, while replies with a
 * fault it cannot make are built by hand and go out through send_frame. Tests reach the registers
 * under mutex_ and the fault switches as atomics; between construction and destruction the server
 * thread alone uses ctx_.
 */
#include "tests/support/modbus_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <modbus/modbus.h>

namespace {
constexpr int kRegisters = 788;
}

ModbusTestServer::ModbusTestServer(Transport transport, const std::vector<int>& units, int port)
    : transport_(transport) {
    // Only holding registers are given room; coils, discrete inputs and input registers have none.
    for (int u : units) units_[u] = modbus_mapping_new(0, 0, kRegisters, 0);
    if (transport == Transport::Tcp) {
        ctx_ = modbus_new_tcp("127.0.0.1", port);
        listen_socket_ = modbus_tcp_listen(ctx_, 4);
        if (listen_socket_ < 0) throw std::runtime_error("modbus_tcp_listen failed");
    } else if (transport == Transport::RtuTcp) {
        // libmodbus's RTU framing on an accepted connection: its RTU backend
        // reads and writes whatever descriptor it is given.
        ctx_ = modbus_new_rtu("rtu-over-tcp", 9600, 'N', 8, 1);
        // The lowest unit id, since the map is ordered; on both RTU transports `units` must
        // therefore not be empty.
        modbus_set_slave(ctx_, units_.begin()->first);
        listen_socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(listen_socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_socket_, 4) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
    } else {
        pty_master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (pty_master_ < 0 || grantpt(pty_master_) != 0 || unlockpt(pty_master_) != 0) {
            throw std::runtime_error("cannot create a pseudo-terminal");
        }
        // ptsname returns a static buffer, so the path is copied into pty_ before anything else
        // uses it.
        pty_ = ptsname(pty_master_);
        ctx_ = modbus_new_rtu(pty_.c_str(), 9600, 'N', 8, 1);
        // The server side talks through the master end directly.
        modbus_set_socket(ctx_, pty_master_);
        modbus_set_slave(ctx_, units_.begin()->first);
    }
    // Asking the socket for its port gives the one the kernel chose when `port` was 0.
    if (listen_socket_ >= 0) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // 50 ms: modbus_receive then returns with ETIMEDOUT on a silent line, and the serving loops
    // get to look at stop_.
    modbus_set_indication_timeout(ctx_, 0, 50000);
    // Started last, because run uses the context, the descriptors and the units at once.
    thread_ = std::thread([this] { run(); });
}

ModbusTestServer::~ModbusTestServer() {
    // The thread must have ended before anything is closed or freed, since it may still be using
    // the context and the mappings.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_socket_ >= 0) ::close(listen_socket_);
    if (transport_ != Transport::Tcp) {
        // libmodbus's RTU close would restore terminal settings it never
        // took; the descriptor is closed here.
        if (modbus_get_socket(ctx_) >= 0 && modbus_get_socket(ctx_) != pty_master_) {
            ::close(modbus_get_socket(ctx_));
        }
        modbus_set_socket(ctx_, -1);
        if (pty_master_ >= 0) ::close(pty_master_);
    }
    modbus_close(ctx_);
    modbus_free(ctx_);
    for (auto& [u, m] : units_) modbus_mapping_free(m);
}

void ModbusTestServer::set_register(int unit, int address, std::uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // at() throws for a unit the server was not given; the address is not checked and must be from
    // 0 to kRegisters - 1.
    units_.at(unit)->tab_registers[address] = value;
}

void ModbusTestServer::set_registers(int unit, int address,
                                     const std::vector<std::uint16_t>& values) {
    // Held for the whole block, so that a read reply carries either none of the new values or all
    // those it covers.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < values.size(); ++i) {
        units_.at(unit)->tab_registers[static_cast<std::size_t>(address) + i] = values[i];
    }
}

std::uint16_t ModbusTestServer::get_register(int unit, int address) {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.at(unit)->tab_registers[address];
}

void ModbusTestServer::run() {
    if (transport_ == Transport::Rtu) {
        serve_rtu();
    } else {
        serve_tcp();
    }
}

void ModbusTestServer::handle(const std::uint8_t* query, int length) {
    ++requests;
    if (!answering) return;
    std::vector<std::uint8_t> q(query, query + length);
    // The unit id is the last byte of the header and the function code follows it: with TCP's
    // 7-byte header they are q[6] and q[7], with RTU's single byte q[0] and q[1].
    const int offset = modbus_get_header_length(ctx_);
    const int unit = q[static_cast<std::size_t>(offset - 1)];
    // Called before the lock is taken: it locks mutex_ itself, which is not recursive, and may
    // sleep for a late reply.
    if (answer_read_by_hand(q, unit)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = units_.find(unit);
    if (it == units_.end()) return;  // no such meter on the line
    const int function = q[static_cast<std::size_t>(offset)];
    // A single write holds its value in bytes 3 and 4 after the function code, so this raises the
    // low byte: 7 becomes 8.
    if (wrong_echo && function == 6) {
        // modbus_reply stores and echoes the altered value.
        ++q[static_cast<std::size_t>(offset) + 4];
    }
    // A block write is answered without modbus_reply, so the registers stay as they were; the
    // reply repeats the address but gives a count one too high, 3 for a write of 2.
    if (wrong_echo && function == 16) {
        const auto at = [&](int i) {
            return q[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)];
        };
        send_frame(q, unit, {16, at(1), at(2), at(3), static_cast<std::uint8_t>(at(4) + 1)});
        return;
    }
    if (modbus_reply(ctx_, q.data(), static_cast<int>(q.size()), it->second) > 0) ++frames_sent;
}

// The faults that libmodbus's own reply cannot make.
bool ModbusTestServer::answer_read_by_hand(const std::vector<std::uint8_t>& query, int unit) {
    const auto offset = static_cast<std::size_t>(modbus_get_header_length(ctx_));
    const bool late = late_replies > 0;
    // False leaves the request to modbus_reply; only function 3 with some fault switched on is
    // handled here. True means it is dealt with, even when no reply was sent.
    if (query[offset] != 3 || (reply_unit == 0 && length_field_skew == 0 && !late &&
                               !duplicate_replies && foreign_first == 0)) {
        return false;
    }
    const int replying = reply_unit != 0 ? reply_unit.load() : unit;
    // Address and count come high byte first: 0x01 0x2C is 300.
    const int start = (query[offset + 1] << 8) | query[offset + 2];
    const int count = (query[offset + 3] << 8) | query[offset + 4];
    // The registers of `of`, as a read's reply carries them.
    const auto read_pdu = [&](int of) {
        std::vector<std::uint8_t> pdu = {3, static_cast<std::uint8_t>(2 * count)};
        const auto it = units_.find(of);
        for (int i = start; i < start + count && i < kRegisters; ++i) {
            pdu.push_back(static_cast<std::uint8_t>(it->second->tab_registers[i] >> 8));
            pdu.push_back(static_cast<std::uint8_t>(it->second->tab_registers[i]));
        }
        return pdu;
    };
    // As the request found them: a test may change them once it has a reply.
    const int foreign = foreign_first;
    const bool twice = duplicate_replies;
    std::vector<std::uint8_t> pdu;
    std::vector<std::uint8_t> foreign_pdu;
    {
        // The lock covers the copying but not the sleep below, so a test can change registers
        // while a late reply is pending, and that reply still carries the old values.
        std::lock_guard<std::mutex> lock(mutex_);
        if (units_.count(replying) == 0 || units_.count(unit) == 0) return true;
        if (foreign != 0 && units_.count(foreign) == 0) return true;
        pdu = read_pdu(replying);
        if (foreign != 0) foreign_pdu = read_pdu(foreign);
    }
    if (late) {
        --late_replies;
        std::this_thread::sleep_for(std::chrono::milliseconds(late_ms.load()));
        // Done after the sleep, so that what arrived during it is what gets dropped.
        if (!late_hears) drop_input();
    }
    if (foreign != 0) send_frame(query, foreign, foreign_pdu);
    send_frame(query, replying, pdu);
    if (twice) send_frame(query, replying, pdu);
    return true;
}

// Modbus TCP's requests are told apart by their transaction: a gateway
// answers them in turn.
void ModbusTestServer::drop_input() {
    if (transport_ == Transport::Tcp) return;
    if (transport_ == Transport::Rtu) {
        tcflush(pty_master_, TCIFLUSH);
        return;
    }
    std::uint8_t buffer[256];
    // MSG_DONTWAIT makes recv fail once nothing is waiting, which ends the loop instead of
    // blocking for the next request.
    while (::recv(modbus_get_socket(ctx_), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void ModbusTestServer::send_frame(const std::vector<std::uint8_t>& query, int unit,
                                  const std::vector<std::uint8_t>& pdu) {
    if (transport_ != Transport::Tcp) {
        std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(unit)};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        // Sent like a request: libmodbus adds the CRC.
        if (modbus_send_raw_request(ctx_, frame.data(), static_cast<int>(frame.size())) > 0) {
            ++frames_sent;
        }
        return;
    }
    // The length counts the unit id and the PDU: a reply with 2 registers has a PDU of 6 bytes, so
    // 7, or 9 with a skew of 2. Only the field changes, not the bytes sent.
    const int follows = static_cast<int>(pdu.size()) + 1 + length_field_skew;
    // The first two bytes repeat the request's transaction id, by which the client matches the
    // reply.
    std::vector<std::uint8_t> frame = {query[0],
                                       query[1],
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(follows >> 8),
                                       static_cast<std::uint8_t>(follows),
                                       static_cast<std::uint8_t>(unit)};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    if (::send(modbus_get_socket(ctx_), frame.data(), frame.size(), MSG_NOSIGNAL) > 0) {
        ++frames_sent;
    }
}

bool ModbusTestServer::accept_client() {
    if (transport_ == Transport::Tcp) {
        int s = listen_socket_;
        return modbus_tcp_accept(ctx_, &s) >= 0;
    }
    const int fd = ::accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // A converter passes each frame on as the line delivers it: a second
    // one is not held back until the first is acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    modbus_set_socket(ctx_, fd);
    return true;
}

// Serves one client at a time: another that connects waits in the listen backlog until the current
// one goes away.
void ModbusTestServer::serve_tcp() {
    while (!stop_) {
        pollfd p{listen_socket_, POLLIN, 0};
        // Waiting at most 50 ms here, rather than blocking in accept, lets the destructor's join
        // finish when no client comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        if (!accept_client()) continue;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            const int rc = modbus_receive(ctx_, query);
            if (rc > 0) {
                handle(query, rc);
            } else if (rc == -1 && errno != ETIMEDOUT) {
                break;  // the client went away
            }
        }
        ::close(modbus_get_socket(ctx_));
        // Forgets the closed descriptor, so that the destructor does not close the same number
        // again.
        modbus_set_socket(ctx_, -1);
    }
}

void ModbusTestServer::serve_rtu() {
    std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int rc = modbus_receive(ctx_, query);
        if (rc > 0) handle(query, rc);
        // Errors such as a pseudo-terminal with no client on it can return at once; the pause
        // keeps the loop from spinning until one opens it.
        if (rc == -1 && errno != ETIMEDOUT)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
