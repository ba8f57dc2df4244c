// A controller must never abort on the size of its configuration: network
// links are watched with epoll at any descriptor number, but the Modbus
// library's select() cannot watch a serial line's from 1024 on, and glibc
// aborts the process when it is handed one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devhost/link/descriptor_limit.h"
#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/sim_process.h"

namespace {

// Keeps every descriptor below `first_free` taken, as a controller with
// many links has them; releases them at the end.
class TakenDescriptors {
public:
    explicit TakenDescriptors(int first_free) {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (fd >= first_free) {
                ::close(fd);
                break;
            }
            fds_.push_back(fd);
        }
    }
    ~TakenDescriptors() {
        for (const int fd : fds_) ::close(fd);
    }
    TakenDescriptors(const TakenDescriptors&) = delete;
    TakenDescriptors& operator=(const TakenDescriptors&) = delete;

private:
    std::vector<int> fds_;
};

// Holds the descriptor limit at `soft` while it lives.
class SoftLimit {
public:
    explicit SoftLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = soft;
        ok_ = soft <= before_.rlim_max && setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    bool ok_ = false;
};

devhost::LinkSettings tcp_link(int port) {
    devhost::LinkSettings s;
    s.kind = devhost::LinkSettings::Kind::Tcp;
    s.host = "127.0.0.1";
    s.tcp_port = port;
    s.timeout_ms = 1000;
    return s;
}

// The meter is another process, so that only the link's own socket is
// numbered past 1024 in this one.
TEST(DescriptorLimit, ANetworkLinkWorksAtAnyDescriptorNumber) {
    const SoftLimit limit(FD_SETSIZE + 64);
    if (!limit.ok()) GTEST_SKIP() << "the hard descriptor limit is too low";
    simtest::SimProcess sim({"--tcp", "0"});
    const TakenDescriptors taken(FD_SETSIZE);
    devhost::ModbusLink link(tcp_link(sim.port()));
    const auto read = devhost::run_blocking(link.read_registers(1, 0, 6));
    EXPECT_TRUE(read.ok) << read.error;
}

TEST(DescriptorLimit, ASerialLineIsRefusedADescriptorSelectCannotWatchAndTheProcessGoesOn) {
    const SoftLimit limit(FD_SETSIZE + 64);
    if (!limit.ok()) GTEST_SKIP() << "the hard descriptor limit is too low";
    ModbusTestServer server(ModbusTestServer::Transport::Rtu, {1});
    if (server.pty().empty()) GTEST_SKIP() << "no pseudo-terminal here";
    devhost::LinkSettings s;
    s.kind = devhost::LinkSettings::Kind::Serial;
    s.port = server.pty();
    s.baud = 9600;
    s.timeout_ms = 500;
    {
        // The line would be 1024: libmodbus's first wait would abort in select().
        const TakenDescriptors taken(FD_SETSIZE);
        devhost::ModbusLink link(s);
        const auto refused = devhost::run_blocking(link.read_registers(1, 0, 6));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.outcome, devhost::ExchangeOutcome::LinkDown);
        EXPECT_NE(refused.error.find("no descriptor below 1024 is free for the link"),
                  std::string::npos)
            << refused.error;
    }
    devhost::ModbusLink link(s);
    const auto read = devhost::run_blocking(link.read_registers(1, 0, 6));
    EXPECT_TRUE(read.ok) << "with descriptors free again: " << read.error;
}

TEST(DescriptorLimit, TooManyLinksAreRefusedWithWhatToDo) {
    EXPECT_EQ(devhost::max_links(1024), 1024 - devhost::kDescriptorsBesideLinks);
    EXPECT_EQ(devhost::max_links(10), 0u);
    const std::size_t most = devhost::max_links(devhost::descriptor_limit());
    EXPECT_EQ(devhost::too_many_links(most), "");
    const std::string refusal = devhost::too_many_links(most + 1);
    EXPECT_NE(refusal.find(std::to_string(most + 1) + " links, but one devhost drives at most " +
                           std::to_string(most)),
              std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("raise the limit"), std::string::npos);
    EXPECT_NE(refusal.find("several controllers side by side"), std::string::npos);
    EXPECT_NE(refusal.find("several slaves on one link"), std::string::npos);
}

}  // namespace
