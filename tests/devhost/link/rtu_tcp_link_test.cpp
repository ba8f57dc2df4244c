// The RTU-over-TCP link across real TCP connections: against a converter of
// the test process that cuts, garbles, delays or drops its replies as real
// converters do, against yd2010-sim and against pymodbus, which no one here
// wrote.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "rtu/rtu_frame.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_work_dir.h"

namespace {

using devhost::ExchangeOutcome;
using namespace std::chrono_literals;

// How the converter answers one request.
struct Answer {
    // An empty frame makes the converter send nothing, which the link sees as silence.
    std::vector<std::uint8_t> frame;   // the whole reply, CRC included
    std::size_t cut = 0;               // > 0: the first segment ends here...
    std::chrono::milliseconds gap{0};  // ...and the rest follows this much later
    // Waited before the first byte goes out, whereas the gap above lies between the two segments.
    std::chrono::milliseconds delay{0};
    // What lies beyond the cut is then not sent at all, and the gap is not waited for.
    bool close_after_cut = false;  // the converter drops the connection mid-frame
};

// The body is taken by value, so the CRC is appended to a copy and the caller's bytes stay as they
// were.
std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> body) {
    rtu::append_crc(body);
    return body;
}

// The reply of a slave `unit` to a read of `count` registers, each `value`.
std::vector<std::uint8_t> read_reply(int unit, int count, int value) {
    // The header is unit, function 3 and the byte count, two for each register. The count must fit
    // one byte, so this holds for up to 127 registers.
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(unit), 3,
                                      static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        // Registers travel high byte first: 222 goes out as 0x00 0xDE.
        body.push_back(static_cast<std::uint8_t>(value >> 8));
        body.push_back(static_cast<std::uint8_t>(value));
    }
    return with_crc(body);
}

// A transparent converter on a loopback port: it frames each RTU request
// and answers it as `script` says, one connection at a time.
class ScriptedConverter {
public:
    using Script = std::function<Answer(const std::vector<std::uint8_t>& request, int nth)>;

    // The port is left at 0 for the system to choose, and getsockname then tells which it was, so
    // tests running side by side do not collide. The thread starts last, once the socket listens
    // and the port is known.
    explicit ScriptedConverter(Script script) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The flag is seen within one 20 ms poll, or after a delay or gap under way has passed. The
    // thread is joined before its listening socket is closed, so it does not poll a closed
    // descriptor.
    ~ScriptedConverter() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    // Waits in slices of 20 ms so that the destructor's flag ends it. A peer that hangs up also
    // counts as readable, and recv then returns 0, which is how serve learns of it.
    bool readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    // The next connection is accepted only when serve has returned. A client that reconnects
    // therefore waits in the backlog until its old connection is seen to be closed.
    void run() {
        while (readable(listen_)) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            serve(fd);
            ::close(fd);
        }
    }
    // TCP keeps no frame boundaries, so bytes gather in `in` until request_length gives a length
    // and that many are there. Only then is the script asked.
    void serve(int fd) {
        std::vector<std::uint8_t> in;
        while (readable(fd)) {
            std::uint8_t buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.insert(in.end(), buf, buf + n);
            const long length = rtu::request_length(in.data(), in.size());
            if (length <= 0 || in.size() < static_cast<std::size_t>(length)) continue;
            const std::vector<std::uint8_t> request(in.begin(), in.begin() + length);
            in.erase(in.begin(), in.begin() + length);
            // requests_ goes on counting across connections, so the read after a reconnect is
            // still the second one to a script and not a first again.
            const Answer a = script_(request, requests_++);
            std::this_thread::sleep_for(a.delay);
            // Without a cut the first send takes the whole frame, and the second one below has
            // zero bytes left to send.
            const std::size_t cut = a.cut > 0 ? a.cut : a.frame.size();
            ::send(fd, a.frame.data(), cut, MSG_NOSIGNAL);
            if (a.close_after_cut) return;
            std::this_thread::sleep_for(a.gap);
            ::send(fd, a.frame.data() + cut, a.frame.size() - cut, MSG_NOSIGNAL);
        }
    }

    Script script_;
    int listen_ = -1;
    int port_ = 0;
    // Touched by the converter's thread alone, so it is a plain int. The two atomics below are
    // shared with the test's thread.
    int requests_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

devhost::LinkSettings rtu_tcp(int port, int timeout_ms) {
    devhost::LinkSettings s;
    s.kind = devhost::LinkSettings::Kind::RtuTcp;
    s.host = "127.0.0.1";
    s.tcp_port = port;
    s.timeout_ms = timeout_ms;
    return s;
}

// Each fault on the first request; the second is answered plainly and must
// get its own answer, on the same connection or a new one.
TEST(RtuOverTcpLink, EachFaultOfAConverterIsReportedAndTheNextReadGetsItsOwnAnswer) {
    // The number of connections is the total after the second read. It is 2 only where the
    // converter hangs up; after the other faults the link must stay on the connection it has.
    const struct {
        const char* name;
        std::function<Answer()> fault;
        ExchangeOutcome outcome;
        const char* error;
        int connections;
    } cases[] = {
        {"a reply cut between two segments",
         [] {
             // The frame has 9 bytes: three of header, four of data and two of CRC. Four go out at
             // once and five 100 ms later, within the link's timeout of 200 ms, so the read must
             // wait for them and succeed.
             return Answer{read_reply(1, 2, 111), 4, 100ms};
         },
         ExchangeOutcome::Ok, "", 1},
        {"a connection dropped mid-frame",
         [] {
             // Four bytes arrive and then the connection closes, so the read ends as LinkDown and
             // not as a timeout.
             return Answer{read_reply(1, 2, 111), 4, 0ms, 0ms, true};
         },
         ExchangeOutcome::LinkDown, "read of 2 registers from 0 (function 03): ", 2},
        {"a garbled CRC",
         [] {
             Answer a{read_reply(1, 2, 111)};
             // Only the last CRC byte is changed. Unit, function and data stay right, so nothing
             // but the CRC check can reject this frame.
             a.frame.back() ^= 0xFF;
             return a;
         },
         ExchangeOutcome::BadCrc, "Invalid CRC", 1},
        {"another unit's reply", [] { return Answer{read_reply(2, 2, 111)}; },
         ExchangeOutcome::BadReply, "a reply from unit 2, not 1", 1},
        {"a late reply",
         [] {
             // The reply leaves at 300 ms, after the read gave up at 200 ms, so it can arrive
             // while the next read waits.
             return Answer{read_reply(1, 2, 111), 0, 0ms, 300ms};
         },
         ExchangeOutcome::Timeout, "timed out", 1},
        {"an exception",
         [] {
             // 0x83 is function 3 with the high bit set, which marks an exception; the byte after
             // it is the code.
             return Answer{with_crc({1, 0x83, 2})};
         },
         ExchangeOutcome::Exception, "Illegal data address (exception 02)", 1},
    };
    for (const auto& c : cases) {
        ScriptedConverter converter([&](const std::vector<std::uint8_t>&, int nth) {
            // Faulty replies of unit 1 carry 111 and the plain one 222, so the value shows which
            // reply a read took.
            return nth == 0 ? c.fault() : Answer{read_reply(1, 2, 222)};
        });
        devhost::ModbusLink link(rtu_tcp(converter.port(), 200));
        const auto first = devhost::run_blocking(link.read_registers(1, 0, 2));
        EXPECT_EQ(first.outcome, c.outcome) << c.name << ": " << first.error;
        EXPECT_NE(first.error.find(c.error), std::string::npos) << c.name << ": " << first.error;
        if (c.outcome == ExchangeOutcome::Ok) {
            EXPECT_EQ(first.words.at(0), 111) << c.name;
        }
        if (c.outcome == ExchangeOutcome::Exception) {
            EXPECT_EQ(first.exception, 2) << c.name;
        }
        // Declared outside the lambda, so that the last attempt's result is still there for the
        // checks and messages that follow.
        devhost::ExchangeResult next;
        // A dropped link is opened again after its back-off.
        EXPECT_TRUE(eventually(
            [&] { return (next = devhost::run_blocking(link.read_registers(1, 0, 2))).ok; }, 3s,
            50ms))
            << c.name << ": " << next.error;
        EXPECT_EQ(next.words.at(0), 222) << c.name << ": the late or broken reply was taken";
        EXPECT_EQ(converter.connections(), c.connections) << c.name;
    }
}

TEST(RtuOverTcpLink, AConverterThatOnlyTimesOutIsReconnected) {
    ScriptedConverter converter([](const std::vector<std::uint8_t>&, int nth) {
        // An empty frame is no reply, so the first five requests time out, and the sixth is
        // answered. The count runs on over the reconnect, so that one is still request number 5
        // from 0.
        return nth < 5 ? Answer{{}} : Answer{read_reply(1, 1, 5)};
    });
    devhost::ModbusLink link(rtu_tcp(converter.port(), 50));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(devhost::run_blocking(link.read_registers(1, 0, 1)).outcome,
                  ExchangeOutcome::Timeout);
    const auto r = devhost::run_blocking(link.read_registers(1, 0, 1));
    ASSERT_TRUE(r.ok) << r.error;
    // One more connection for five timeouts: the link is opened anew once in the run, not after
    // each timeout.
    EXPECT_EQ(converter.connections(), 2);
    EXPECT_EQ(link.reopen_count(), 1);
}

TEST(RtuOverTcpLink, ReadsAndWritesTheSimulator) {
    simtest::SimProcess sim({"--rtu-tcp", "0", "--no-noise", "--pt", "100"});
    devhost::ModbusLink link(rtu_tcp(sim.port(), 1000));
    const auto read = devhost::run_blocking(link.read_registers(1, 782, 1));
    ASSERT_TRUE(read.ok) << read.error;
    // The 100 given by --pt on the simulator's command line is what register 782 holds.
    EXPECT_EQ(read.words.at(0), 100);
    const auto write = devhost::run_blocking(link.write_register(1, 782, 7));
    ASSERT_TRUE(write.ok) << write.error;
    EXPECT_EQ(write.words.at(0), 7) << "the meter's echo";
    // The echo alone would not show that the value was kept, so the register is read back.
    EXPECT_EQ(devhost::run_blocking(link.read_registers(1, 782, 1)).words.at(0), 7);
    const auto many = devhost::run_blocking(link.write_registers(1, 782, {9, 0, 40}));
    ASSERT_TRUE(many.ok) << many.error;
    // After a write of several registers the words are not the values 9, 0 and 40: the second is
    // the number of registers written.
    EXPECT_EQ(many.words, (std::vector<std::uint16_t>{16, 3}));
    const auto refused = devhost::run_blocking(link.write_register(1, 900, 1));
    EXPECT_EQ(refused.outcome, ExchangeOutcome::Exception) << refused.error;
    EXPECT_EQ(refused.exception, 2);
    const auto block = devhost::run_blocking(link.read_registers(1, 0, 41));
    ASSERT_TRUE(block.ok) << block.error;
    EXPECT_EQ(block.words.size(), 41U);
}

// pymodbus serves two slaves behind one port, as a converter with two
// meters on its line.
TEST(RtuOverTcpLink, ReadsTwoSlavesOfAPymodbusConverter) {
    // A machine without Python skips the test, as does one without pymodbus further down, while
    // any other failure to start fails it with the script's error output.
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    TempWorkDir work;
    const std::string dir = work.path().string();
    ChildProcess server({"/usr/bin/python3", PYMODBUS_RTU_TCP, "server", dir + "/port.txt"},
                        dir + "/py.out", dir + "/py.err");
    std::string port;
    // The result is not looked at here. An empty port after the 20 s is told apart just below: a
    // missing module skips, anything else fails.
    eventually([&] { return !(port = ChildProcess::read(dir + "/port.txt")).empty(); }, 20s, 20ms);
    if (port.empty() &&
        ChildProcess::read(dir + "/py.err").find("No module named") != std::string::npos) {
        GTEST_SKIP() << "python3-pymodbus is not installed";
    }
    ASSERT_FALSE(port.empty()) << ChildProcess::read(dir + "/py.err");
    devhost::ModbusLink link(rtu_tcp(std::stoi(port), 2000));
    // Unit 1 is asked again after unit 2, and their voltages differ, so an answer taken from the
    // other slave would show in either direction.
    for (const auto& [unit, voltage] :
         {std::pair{1, 22012}, std::pair{2, 23000}, std::pair{1, 22012}}) {
        const auto r = devhost::run_blocking(link.read_registers(unit, 0, 41));
        ASSERT_TRUE(r.ok) << "unit " << unit << ": " << r.error;
        EXPECT_EQ(r.words.at(0), voltage) << "unit " << unit;
    }
    const auto input = devhost::run_blocking(link.read_input_registers(2, 0, 1));
    ASSERT_TRUE(input.ok) << input.error;
    // The input registers are a table of their own: 23001 here against 23000 in unit 2's holding
    // register 0 shows that the right function was used.
    EXPECT_EQ(input.words.at(0), 23001);
    const auto write = devhost::run_blocking(link.write_register(2, 782, 5));
    ASSERT_TRUE(write.ok) << write.error;
    EXPECT_EQ(devhost::run_blocking(link.read_registers(2, 782, 1)).words.at(0), 5);
    // Both units have register 782, and the write went to unit 2 only, so unit 1 must still have
    // its 100.
    EXPECT_EQ(devhost::run_blocking(link.read_registers(1, 782, 1)).words.at(0), 100)
        << "unit 1 was written";
    EXPECT_EQ(link.reopen_count(), 0);
}

// The simulator's RTU over TCP, read by pymodbus's client.
TEST(RtuOverTcpLink, TheSimulatorAnswersAPymodbusClient) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    simtest::SimProcess sim({"--rtu-tcp", "0", "--no-noise", "--pt", "100"});
    const auto out = simtest::run_program(
        {"/usr/bin/python3", PYMODBUS_RTU_TCP, "client", std::to_string(sim.port())}, 20s);
    // An exit status of 1 with nothing printed is taken to mean that the module is missing. Once
    // something is printed, the status below must be 0.
    if (out.out.empty() && out.code == 1) GTEST_SKIP() << "python3-pymodbus is not installed";
    ASSERT_EQ(out.code, 0) << out.out;
    EXPECT_EQ(out.out.substr(0, 10), "read 23000") << out.out;  // 230.00 V without noise
    // The line end is part of the search, so that a value such as 70 does not pass for 7.
    EXPECT_NE(out.out.find("pt 7\n"), std::string::npos) << out.out;
}

}  // namespace
