// The link against a libmodbus server of the test process, across a real
// TCP connection or pseudo-terminal: replies that are not the answer to the
// request in flight are never taken for it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "tests/support/eventually.h"
#include "tests/support/link_to_server.h"
#include "tests/support/modbus_test_server.h"

namespace {

using devhost::ExchangeOutcome;
using Transport = ModbusTestServer::Transport;

std::string transport_name(const ::testing::TestParamInfo<Transport>& p) {
    switch (p.param) {
        case Transport::Tcp:
            return "Tcp";
        case Transport::Rtu:
            return "Pty";
        case Transport::RtuTcp:
            return "RtuTcp";
    }
    return "?";
}

struct Tampering {
    const char* name;
    int reply_unit;
    int length_field_skew;
    const char* error;  // what the read's failure says
};

class ForeignReply : public ::testing::TestWithParam<Transport> {};

TEST_P(ForeignReply, IsABadReplyAndTheLinkGoesOn) {
    ModbusTestServer server(GetParam(), {1, 2});
    server.set_register(1, 0, 22012);
    server.set_register(2, 0, 23000);
    devhost::ModbusLink link(link_to(server, 300));
    const Tampering cases[] = {
        {"another unit's reply", 2, 0,
         "read of 41 registers from 0 (function 03): a reply from "
         "unit 2, not 1"},
        {"a header that says more follows", 0, 1,
         "the reply's header says 86 bytes follow, but 85 did"},
        {"a header that says less follows", 0, -1,
         "the reply's header says 84 bytes follow, but 85 did"},
    };
    for (const auto& c : cases) {
        // The length field is TCP's own.
        if (GetParam() == Transport::Rtu && c.length_field_skew != 0) continue;
        server.reply_unit = c.reply_unit;
        server.length_field_skew = c.length_field_skew;
        const auto bad = devhost::run_blocking(link.read_registers(1, 0, 41));
        EXPECT_FALSE(bad.ok) << c.name << ": took " << (bad.words.empty() ? 0 : bad.words[0]);
        EXPECT_EQ(bad.outcome, ExchangeOutcome::BadReply) << c.name << ": " << bad.error;
        EXPECT_NE(bad.error.find(c.error), std::string::npos) << c.name << ": " << bad.error;

        server.reply_unit = 0;
        server.length_field_skew = 0;
        const auto good = devhost::run_blocking(link.read_registers(1, 0, 41));
        ASSERT_TRUE(good.ok) << c.name << ": " << good.error;
        EXPECT_EQ(good.words.at(0), 22012) << c.name;
    }
    EXPECT_EQ(link.reopen_count(), 0) << "a peer that answers badly is not a broken link";
}

INSTANTIATE_TEST_SUITE_P(OverTcpAndPty, ForeignReply,
                         ::testing::Values(Transport::Tcp, Transport::Rtu), transport_name);

class LateReply : public ::testing::TestWithParam<Transport> {};

// The late reply asks for the same registers as the next request: only its
// timing tells them apart.
TEST_P(LateReply, IsNeverTakenForTheNextRequests) {
    ModbusTestServer server(GetParam());
    server.set_register(1, 0, 23000);
    server.late_ms = 300;
    server.late_replies = 1;
    devhost::ModbusLink link(link_to(server, 200));

    const auto timed_out = devhost::run_blocking(link.read_registers(1, 0, 41));
    EXPECT_EQ(timed_out.outcome, ExchangeOutcome::Timeout) << timed_out.error;
    server.set_register(1, 0, 22012);
    const auto next = devhost::run_blocking(link.read_registers(1, 0, 41));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.words.at(0), 22012) << "the late reply was taken for the next request's";
}

INSTANTIATE_TEST_SUITE_P(OverTcpAndPty, LateReply,
                         ::testing::Values(Transport::Tcp, Transport::Rtu), transport_name);

class StaleReply : public ::testing::TestWithParam<Transport> {};

// Every third read draws a fault; each read asks for other registers, and
// each register holds its own address, so that an answer taken from
// another read shows. Between reads the server is given time to send all
// it still owes, as a poll interval gives it: a reply that comes after the
// next request went out is the window no check can close on RTU.
TEST_P(StaleReply, NoReadTakesAnotherReadsAnswer) {
    constexpr int kTimeoutMs = 50;
    const struct {
        const char* name;
        double late;  // in timeouts; 0: in time
        bool duplicate;
        int foreign_first;
        int frames;  // the server sends for the faulty read
    } cases[] = {
        {"a reply 2.2 timeouts late", 2.2, false, 0, 1},
        {"a reply 2.5 timeouts late", 2.5, false, 0, 1},
        {"a reply 3.5 timeouts late", 3.5, false, 0, 1},
        {"a reply sent twice", 0, true, 0, 2},
        {"another unit's reply just before", 0, false, 2, 2},
    };
    for (const auto& c : cases) {
        ModbusTestServer server(GetParam(), {1, 2});
        for (int address = 0; address < 32; ++address) {
            server.set_register(1, address, static_cast<std::uint16_t>(address));
            server.set_register(2, address, static_cast<std::uint16_t>(1000 + address));
        }
        devhost::ModbusLink link(link_to(server, kTimeoutMs));
        for (int start = 1; start <= 6; ++start) {
            const bool faulty = start % 3 == 0;
            const int sent_before = server.frames_sent;
            if (faulty) {
                server.late_ms = static_cast<int>(c.late * kTimeoutMs);
                server.late_replies = c.late > 0 ? 1 : 0;
                server.duplicate_replies = c.duplicate;
                server.foreign_first = c.foreign_first;
            }
            const auto r = devhost::run_blocking(link.read_registers(1, start, 2));
            server.duplicate_replies = false;
            server.foreign_first = 0;
            if (faulty && c.late > 0) {
                EXPECT_EQ(r.outcome, ExchangeOutcome::Timeout) << c.name << ": " << r.error;
            } else {
                ASSERT_TRUE(r.ok) << c.name << ", read " << start << ": " << r.error;
                EXPECT_EQ(r.words.at(0), start)
                    << c.name << ": read " << start << " took the answer to the read of "
                    << (r.words.at(0) % 1000) << (r.words.at(0) >= 1000 ? " by unit 2" : "");
            }
            const int owed = sent_before + (faulty ? c.frames : 1);
            ASSERT_TRUE(eventually([&] { return server.frames_sent >= owed; },
                                   std::chrono::seconds(2), std::chrono::milliseconds(2)))
                << c.name;
            // The frame crosses the pseudo-terminal or loopback before the
            // next request goes out.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(link.reopen_count(), 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(OnEveryLink, StaleReply,
                         ::testing::Values(Transport::Tcp, Transport::Rtu, Transport::RtuTcp),
                         transport_name);

}  // namespace

namespace {

// A gateway named rather than numbered is resolved off the loop's thread,
// and every address the name has is tried in turn.
// What devhost_link_up shows: a line is up while the last exchange with
// one of its meters got an answer, a refusal as much as a reply.
TEST(LinkAnswers, TheLinkIsUpWhileOneOfItsMetersAnswers) {
    ModbusTestServer server(Transport::Tcp, {1});
    devhost::ModbusLink link(link_to(server, 100));
    EXPECT_FALSE(link.answers().up()) << "nothing asked yet";
    struct Step {
        const char* what;
        bool answering;
        int unit;
        int start;
        ExchangeOutcome outcome;
        bool up;
    };
    const Step steps[] = {
        {"a reply", true, 1, 0, ExchangeOutcome::Ok, true},
        {"a meter the line does not have", true, 2, 0, ExchangeOutcome::Timeout, true},
        {"a refusal", true, 1, 60000, ExchangeOutcome::Exception, true},
        {"the meter that answered is silent too", false, 1, 0, ExchangeOutcome::Timeout, false},
        {"an answer again", true, 1, 0, ExchangeOutcome::Ok, true},
    };
    for (const Step& s : steps) {
        server.answering = s.answering;
        const auto r = devhost::run_blocking(link.read_registers(s.unit, s.start, 2));
        EXPECT_EQ(r.outcome, s.outcome) << s.what << ": " << r.error;
        EXPECT_EQ(link.answers().up(), s.up) << s.what;
    }
}

TEST(NamedGateway, IsResolvedAndReached) {
    ModbusTestServer server(Transport::Tcp, {1});
    server.set_register(1, 0, 22012);
    devhost::LinkSettings s = link_to(server, 1000);
    s.host = "localhost";
    devhost::ModbusLink link(s);
    const auto read = devhost::run_blocking(link.read_registers(1, 0, 1));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.words.at(0), 22012);
}

}  // namespace
