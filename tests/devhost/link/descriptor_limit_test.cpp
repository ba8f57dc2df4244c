// A controller must never abort on the size of its configuration: the
// Modbus library's select() cannot watch a descriptor from 1024 on, and
// glibc aborts the process when it is handed one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devhost/link/descriptor_limit.h"
#include "devhost/link/modbus_link.h"
#include "tests/support/modbus_test_server.h"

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

TEST(DescriptorLimit, ALinkIsRefusedADescriptorSelectCannotWatchAndTheProcessGoesOn) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < FD_SETSIZE + 64) GTEST_SKIP() << "the hard descriptor limit is too low";
    const rlimit before = limit;
    limit.rlim_cur = FD_SETSIZE + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    ModbusTestServer server(ModbusTestServer::Transport::Tcp, {1});
    devhost::LinkSettings s;
    s.kind = devhost::LinkSettings::Kind::Tcp;
    s.host = "127.0.0.1";
    s.tcp_port = server.port();
    s.timeout_ms = 300;
    {
        // The link's socket would be 1024: its connect would abort in select().
        const TakenDescriptors taken(FD_SETSIZE);
        devhost::ModbusLink link(s);
        const auto refused = link.read_registers(1, 0, 6);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.outcome, devhost::ExchangeOutcome::LinkDown);
        EXPECT_NE(refused.error.find("no descriptor below 1024 is free for the link"),
                  std::string::npos)
            << refused.error;
    }
    devhost::ModbusLink link(s);
    const auto read = link.read_registers(1, 0, 6);
    EXPECT_TRUE(read.ok) << "with descriptors free again: " << read.error;
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(DescriptorLimit, TooManyLinksAreRefusedWithWhatToDo) {
    EXPECT_EQ(devhost::too_many_links(devhost::kMaxLinks), "");
    const std::string refusal = devhost::too_many_links(devhost::kMaxLinks + 1);
    EXPECT_NE(refusal.find("929 links, but one devhost drives at most 928"), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("several controllers side by side"), std::string::npos);
    EXPECT_NE(refusal.find("several slaves on one link"), std::string::npos);
}

}  // namespace
