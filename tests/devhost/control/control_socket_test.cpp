// The control socket of a running controller, used through `devhost ctl`
// and through raw connections: writes confirmed or not by the meter, the
// snapshot, the status, the socket's permissions, and bad requests that are
// answered or dropped while polling goes on.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devhost/control/control_socket.h"
#include "devhost/control/ctl_client.h"
#include "tests/devhost/control/control_fixture.h"
#include "tests/devhost/devhost_process.h"
#include "tests/devhost/serve/meters.h"
#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"

namespace {

using Transport = ModbusTestServer::Transport;

// A client connection of the test's own, every wait bounded.
class RawClient {
public:
    // A failed connect does not fail the test here; it is kept for connected(), so that the caller
    // decides what it means.
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated. A path
        // too long for sun_path would be cut short.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { close(); }
    // A copy would own the same descriptor and close it a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // Sends the bytes exactly as given and adds no line end, which is how the tests below leave a
    // request half sent. A short send is continued from where it stopped.
    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the controller has closed would raise
            // SIGPIPE and end the whole test process.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the controller stopped reading: what it replies is read below
            sent += static_cast<std::size_t>(n);
        }
    }
    // Up to the first line end, or what came before the peer closed or `limit` passed.
    std::string reply(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // One deadline covers the whole reply: the time left is worked out again before each wait,
        // so a peer that sends byte by byte cannot stretch it.
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string got;
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        // The line end is included when it came; an empty string means that nothing arrived.
        return got;
    }
    // True once the controller closed its end within `limit`.
    bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        char buf[256];
        while (::poll(&p, 1, static_cast<int>(limit.count())) > 0) {
            // Bytes that were still unread are dropped on the way to the end of the stream. A
            // reset connection counts as closed too.
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
        return false;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Forgetting the number keeps the destructor from closing it again after an explicit
        // close(), when another file may already have been given it.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Text that is not JSON is recorded as a failure, but the calling test goes on with whatever value
// was parsed.
Json::Value parsed(const std::string& text) {
    Json::Value v;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << text;
    return v;
}

// Joins one simulated meter on TCP to a controller whose control socket lies in the test's work
// directory. Nothing is started by the constructor, so a test can first prepare the path or the
// meter.
class Control : public ControlFixture {
protected:
    Control() : server(Transport::Tcp) {
        // The voltage 22012 is what the snapshot test reads back as 220.12.
        load_meter(server, 1, 22012);
        // Goes into the controller's configuration as a relative name; socket_path() expects it to
        // resolve to the work directory, so the two must change together.
        top_level = R"("control_socket": "ctl.sock")";
    }

    std::string socket_path() const { return work.path().string() + "/ctl.sock"; }

    // Waits for a finished cycle, so that the tests start from a device that has been polled. A
    // failed ASSERT in here leaves this helper, not the test that called it.
    void start_meter() {
        start("[" + tcp_meter(7, server.port()) + "]");
        ASSERT_TRUE(eventually([&] { return status(0).cycles >= 1; }));
    }

    // Runs the client as a separate process, with SOCKET put in front of the given words, so that
    // exit status and printed text are tested along with the exchange.
    DevhostRun ctl(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ctl", socket_path()};
        all.insert(all.end(), args.begin(), args.end());
        return run_devhost(work, all);
    }

    // The `reply:` line of a `devhost ctl` printout.
    static std::string reply_line(const DevhostRun& r) {
        // The label is 7 characters long, hence the offset: "reply: 1 (write confirmed)" gives "1
        // (write confirmed)". A printout without the label gives an empty string.
        const auto at = r.out.find("reply: ");
        if (at == std::string::npos) return "";
        return r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
    }

    // It lives in the test process, so a test can read its registers and change how it answers
    // while the controller is polling it.
    ModbusTestServer server;
};

// Follows the write outcome through its three states: -1 before a write, 1 after a matching echo,
// 3 after a wrong one. The steps build on each other, so the first question has to come before the
// first write.
TEST_F(Control, AWriteIsReportedConfirmedOnlyWhenTheMeterEchoesIt) {
    start_meter();
    EXPECT_EQ(reply_line(ctl({"7", "0"})), "-1 (no write, or no reply to it yet)");

    // Code 206 takes a register and its value, here 500 for register 10. The register is then read
    // from the meter itself, so the check does not rest on what devhost reports.
    const auto write = ctl({"7", "206", "10", "500"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.out.find("result: 0\n"), std::string::npos) << write.out;
    EXPECT_EQ(server.get_register(1, 10), 500);
    const auto outcome = ctl({"7", "0"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("out_used: 4\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(reply_line(outcome), "1 (write confirmed)");

    // Code 210 takes the first register and then the values: 1, 2 and 3 from register 100 on fill
    // 100, 101 and 102, so the last one must hold 3.
    EXPECT_EQ(ctl({"7", "210", "100", "1", "2", "3"}).status, 0);
    EXPECT_EQ(server.get_register(1, 102), 3);
    EXPECT_EQ(reply_line(ctl({"7", "99"})), "1 (write confirmed)");

    // From here on the meter's echo no longer matches what was written. The client shows that as
    // status 3, apart from 1 for a refused request and 2 for a wrong command line.
    server.wrong_echo = true;
    EXPECT_EQ(ctl({"7", "206", "10", "600"}).status, 3) << "the write was not confirmed";
    EXPECT_EQ(reply_line(ctl({"7", "0"})), "3 (write not confirmed)");
}

TEST_F(Control, TheSnapshotComesAsTextAndTheStatusPerDevice) {
    start_meter();
    const auto snapshot = ctl({"7", "801"});
    EXPECT_EQ(snapshot.status, 0) << snapshot.err;
    const Json::Value values = parsed(reply_line(snapshot));
    // This is the single-precision number nearest to 220.12, written out in full because the
    // comparison is exact; 220.12 as a double would not be equal.
    EXPECT_EQ(values["A相电压"].asDouble(), 220.1199951171875);
    EXPECT_EQ(values["PT"].asDouble(), 100.0);
    // reply_line() strips the line end, which the device's count includes, hence the one added.
    EXPECT_NE(snapshot.out.find("out_used: " + std::to_string(reply_line(snapshot).size() + 1)),
              std::string::npos)
        << "the text and its line end: " << snapshot.out;

    // Made for the status that follows, which must report this write as outcome 1.
    EXPECT_EQ(ctl({"7", "206", "10", "500"}).status, 0);
    const auto status_run = ctl({"status"});
    EXPECT_EQ(status_run.status, 0) << status_run.err;
    const Json::Value devices = parsed(status_run.out);
    // Has to stop the test when it fails, since the checks below look into the first element.
    ASSERT_EQ(devices.size(), 1u) << status_run.out;
    const Json::Value& d = devices[0];
    EXPECT_EQ(d["data_id"].asUInt(), 7u);
    EXPECT_EQ(d["type"].asString(), "yd2010");
    EXPECT_TRUE(d["polled"].asBool());
    EXPECT_GE(d["cycles"].asUInt64(), 1u);
    // Holds only while the meter still answers, so the part that silences it comes last.
    EXPECT_EQ(d["errors"].asUInt64(), 0u);
    EXPECT_EQ(d["last_error"].asString(), "");
    // The record's own time with the offset that applied then.
    EXPECT_TRUE(std::regex_match(d["last_update"].asString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << d["last_update"].asString();
    EXPECT_EQ(d["write_outcome"].asInt(), 1);

    // Now each exchange runs into its timeout. Waiting for the first counted error makes sure that
    // the next status has an error text to show.
    server.answering = false;
    ASSERT_TRUE(eventually([&] { return status(0).errors >= 1; }));
    const Json::Value failing = parsed(ctl({"status"}).out);
    EXPECT_GE(failing[0]["errors"].asUInt64(), 1u);
    EXPECT_NE(failing[0]["last_error"].asString().find("timed out"), std::string::npos)
        << failing[0]["last_error"].asString();
}

TEST_F(Control, TheSocketIsTheOwnersOnly) {
    start_meter();
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the set-id and sticky bits as well, so none of them may be set beside the
    // owner's read and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    stop();
    EXPECT_NE(::lstat(socket_path().c_str(), &st), 0) << "removed when the controller stops";
}

// peer_refusal() returns the reason for turning a peer away, and an empty string for one that is
// served. Both kinds of descriptor are made here, so no controller is needed.
TEST(ControlPeer, OnlyAPeerWhoseCredentialsCanBeReadIsServed) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(devhost::peer_refusal(pair[0]), "") << "our own user";
    ::close(pair[0]);
    ::close(pair[1]);

    // A descriptor without peer credentials: getsockopt fails.
    int pipe_ends[2];
    // A pipe is no socket, so the kernel has no credentials to give for it. The failed lookup must
    // lead to a refusal and not count as a match.
    ASSERT_EQ(::pipe(pipe_ends), 0);
    EXPECT_NE(devhost::peer_refusal(pipe_ends[0]).find("cannot tell who is asking"),
              std::string::npos);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// Takes the path through three states in turn: a socket file nobody serves, one served by a
// running controller, and a regular file. Only the first may be replaced.
TEST_F(Control, AStaleSocketIsReplacedAndAnythingElseIsLeftAlone) {
    {
        // A controller that was killed leaves its socket file behind.
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket_path().c_str(), sizeof a.sun_path - 1);
        // bind() creates the file and close() does not remove it, so after this block the path
        // exists with no listener behind it.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(s);
    }
    start_meter();
    EXPECT_EQ(ctl({"7", "0"}).status, 0) << "the new controller serves the path";

    // A second controller must not take the socket of a running one.
    try {
        // The constructor itself must throw. The handler is there to satisfy the signature and is
        // not expected to run.
        devhost::ControlSocket other(socket_path(),
                                     [](const std::string&) { return std::string(); });
        ADD_FAILURE() << "a second socket took the running controller's path";
    } catch (const devhost::ControlSocketError& e) {
        EXPECT_NE(std::string(e.what()).find("another process serves"), std::string::npos)
            << e.what();
    }
    // A refused newcomer that had already unlinked the path would show up here: the first
    // controller would still run but could no longer be reached.
    EXPECT_EQ(ctl({"7", "0"}).status, 0) << "the running controller still serves it";

    // Stopping removes the socket file, which frees the name for the regular file written next.
    stop();
    work.write("ctl.sock", "notes\n");
    try {
        // At this level the refusal arrives as a ConfigError out of start(), whereas the socket
        // made directly above threw a ControlSocketError.
        start("[" + tcp_meter(7, server.port()) + "]");
        ADD_FAILURE() << "started over a regular file";
    } catch (const devhost::ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("not a socket"), std::string::npos) << e.what();
    }
    // The refusal alone is not enough: the file's content must have survived the attempt.
    std::ifstream kept(socket_path());
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "notes");
}

struct BadRequest {
    const char* name;
    std::string bytes;
    const char* expected;  // in the error reply
};

// Found by gtest through the argument's type. It prints the short name in place of the bytes,
// which run to 100 KiB in one case.
void PrintTo(const BadRequest& p, std::ostream* os) { *os << p.name; }

// ", 1, 1, ..." : `n` more words of a JSON array.
std::string many_words(int n) {
    // The oversized write uses 124 of these after the register number 100, which makes 124 values,
    // one more than the 123 allowed.
    std::string out;
    for (int i = 0; i < n; ++i) out += ", 1";
    return out;
}

// The sizes are picked to meet one limit each. The hex payload has 34000 digits, thus 17000 bytes
// against 16384, while its line stays below 65536 bytes. The oversized line is 102400 blanks with
// no line end, so it has to be refused on length alone. The name becomes part of the test's name,
// the expected text a fragment of the error.
std::vector<BadRequest> bad_requests() {
    return {
        {"NotJson", "hello\n", "the request is not valid JSON"},
        {"NotAnObject", "[1, 2]\n", "the request must be a JSON object"},
        {"DeeplyNested", std::string(1000, '[') + "\n", "the request is not valid JSON"},
        // The one strict reader of the configuration: a member given twice
        // and a number JSON does not write are named.
        {"GivenTwice",
         R"({"op": "describe", "data_id": 7, "data_id": 99})"
         "\n",
         R"("data_id" is given twice)"},
        {"NumberNotJson",
         R"({"op": "describe", "data_id": 07})"
         "\n",
         R"("data_id" is written 07, which is not a JSON number)"},
        {"UnknownOp",
         R"({"op": "reboot"})"
         "\n",
         R"("op" must be)"},
        {"UnknownMember",
         R"({"op": "status", "verbose": true})"
         "\n",
         R"(unknown member "verbose")"},
        {"UnknownDataId",
         R"({"op": "control", "data_id": 99, "code": 801})"
         "\n",
         "no polled device has data id 99"},
        {"DescribeUnknownDataId",
         R"({"op": "describe", "data_id": 99})"
         "\n",
         "no polled device has data id 99"},
        // Integral, but past what a signed 64-bit integer holds.
        {"DescribeDataIdPastInt64",
         R"({"op": "describe", "data_id": 18446744073709551615})"
         "\n",
         R"("data_id" must be an integer from 0 to 4294967295)"},
        {"DataIdOutOfRange",
         R"({"op": "control", "data_id": -1, "code": 801})"
         "\n",
         R"("data_id" must be)"},
        {"WordOutOfRange",
         R"({"op": "control", "data_id": 7, "code": 206, "words": [10, 70000]})"
         "\n",
         "0 to 65535"},
        {"TwoPayloads",
         R"({"op": "control", "data_id": 7, "code": 310, "text": "{}", "hex": "00"})"
         "\n",
         "at most one of"},
        {"BadHex",
         R"({"op": "control", "data_id": 7, "code": 5, "hex": "0g"})"
         "\n",
         "hex digits"},
        {"WaitNotABoolean",
         R"({"op": "control", "data_id": 7, "code": 206, "wait": 1})"
         "\n",
         R"("wait" must be true or false)"},
        {"OversizedPayload",
         R"({"op": "control", "data_id": 7, "code": 5, "hex": ")" + std::string(2 * 17000, 'a') +
             "\"}\n",
         "payload is 17000 bytes; at most 16384 are taken"},
        {"OversizedLine", std::string(100 * 1024, ' '), "longer than 65536 bytes"},
        {"SnapshotAddress",
         R"({"op": "control", "data_id": 7, "code": 803})"
         "\n",
         "answers with an address in devhost's memory"},
        {"WriteOfMoreThanFunction16Carries",
         R"({"op": "control", "data_id": 7, "code": 210, "words": [100)" + many_words(124) + "]}\n",
         "writes at most 123 registers in one request"},
    };
}

class ControlBadRequest : public Control, public ::testing::WithParamInterface<BadRequest> {};

// Checks three things for each request: the error names the cause, the device is still polled, and
// a new connection is served.
TEST_P(ControlBadRequest, IsAnsweredWithAnErrorAndPollingGoesOn) {
    start_meter();
    RawClient client(socket_path());
    ASSERT_TRUE(client.connected());
    client.send(GetParam().bytes);
    const Json::Value reply = parsed(client.reply());
    EXPECT_FALSE(reply["ok"].asBool());
    EXPECT_NE(reply["error"].asString().find(GetParam().expected), std::string::npos)
        << reply["error"].asString();

    const auto cycles = status(0).cycles;
    // Two more cycles are asked for because one may already have been under way when the bad
    // request came in.
    EXPECT_TRUE(eventually([&] { return status(0).cycles >= cycles + 2; }));
    RawClient next(socket_path());
    next.send(R"({"op": "control", "data_id": 7, "code": 0})"
              "\n");
    EXPECT_TRUE(parsed(next.reply())["ok"].asBool());
}

// gtest wants these names unique and made of letters, digits and underscores, so a new entry's
// name must have no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Requests, ControlBadRequest, ::testing::ValuesIn(bad_requests()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Control, APeerThatLeavesOrStallsMidRequestDoesNotHoldTheSocket) {
    start_meter();
    {
        // Closed by its destructor at the end of the block, in the middle of a request.
        RawClient leaving(socket_path());
        leaving.send(R"({"op": "control", "data_id": 7,)");
    }
    RawClient stalling(socket_path());
    stalling.send(R"({"op": "status")");
    const auto asked = std::chrono::steady_clock::now();
    // The wait is longer than the controller's 2000 ms, so what ends it should be the controller's
    // answer and not the client's own limit.
    const std::string answer = stalling.reply(std::chrono::seconds(10));
    const auto waited = std::chrono::steady_clock::now() - asked;
    const Json::Value reply = parsed(answer);
    EXPECT_FALSE(reply["ok"].asBool());
    EXPECT_NE(reply["error"].asString().find("no complete request line within 2000 ms"),
              std::string::npos)
        << answer;
    // Leaves a loaded machine some room above 2 s, yet stays well below the 10 s the client was
    // ready to wait.
    EXPECT_LT(waited, std::chrono::seconds(5));

    const auto cycles = status(0).cycles;
    EXPECT_TRUE(eventually([&] { return status(0).cycles >= cycles + 2; }));
    EXPECT_EQ(ctl({"7", "0"}).status, 0);
}

TEST_F(Control, SlowClientsDelayNoOtherAndThoseBeyondTheBoundAreTurnedAway) {
    start_meter();
    const std::string status_line = R"({"op": "status"})"
                                    "\n";
    // Held by pointer because a RawClient can be neither copied nor moved; keeping them in the
    // vector keeps their connections open.
    std::vector<std::unique_ptr<RawClient>> slow;
    // Brings the total up to n and does not add n: the rounds with 1, 4 and 10 open 1, 3 and 6 new
    // connections.
    const auto stall = [&](std::size_t n) {
        while (slow.size() < n) {
            slow.push_back(std::make_unique<RawClient>(socket_path()));
            slow.back()->send(R"({"op": )");
        }
    };
    for (const std::size_t n : {1u, 4u, 10u}) {
        stall(n);
        RawClient asking(socket_path());
        const auto asked = std::chrono::steady_clock::now();
        asking.send(status_line);
        // One second is less than the 2000 ms after which stalled clients are dropped, so an
        // answer in this time cannot have waited for them to go.
        const std::string answer = asking.reply(std::chrono::seconds(1));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        ASSERT_FALSE(answer.empty()) << "no answer within 1 s behind " << n << " stalled clients";
        EXPECT_TRUE(parsed(answer)["ok"].asBool()) << answer;
        // Its thread is done a moment after it closed the connection.
        ASSERT_TRUE(asking.closed_by_peer());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Tops up the ten from the last round until each slot is taken. This relies on the earliest
    // ones still being inside their request time; once one is dropped, a slot is free and the next
    // client would be served.
    stall(devhost::ControlSocket::kMaxClients);
    RawClient beyond(socket_path());
    beyond.send(status_line);
    const std::string refused = beyond.reply(std::chrono::seconds(1));
    EXPECT_NE(refused.find("serves 32 clients at once and all are busy"), std::string::npos)
        << refused;

    // Their own deadlines end the stalled ones; then the socket serves again.
    for (auto& c : slow) {
        // The refusals may have arrived long before they are read here; they wait in each client's
        // receive buffer.
        EXPECT_NE(c->reply().find("no complete request line"), std::string::npos);
    }
    RawClient after(socket_path());
    after.send(status_line);
    EXPECT_TRUE(parsed(after.reply())["ok"].asBool());
}

// The controller answers "busy" and closes without reading the request; a
// client still sending it then meets a closed socket, and must show the
// answer all the same rather than its own failure to send.
TEST_F(Control, AClientTurnedAwayIsToldTheControllerIsBusy) {
    start_meter();
    // Every slot held by a client that has sent half a request. devhost
    // lets each go after kRequestTime, and a check under a sanitizer on a
    // loaded machine can take longer than that: each check gets slots
    // taken just before it.
    std::vector<std::unique_ptr<RawClient>> slow;
    // On a second call the old clients are closed first and given time to be let go. Otherwise the
    // new ones would compete with them for slots and could be turned away themselves.
    const auto take_every_slot = [&] {
        if (!slow.empty()) {
            slow.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let go of them
        }
        while (slow.size() < devhost::ControlSocket::kMaxClients) {
            slow.push_back(std::make_unique<RawClient>(socket_path()));
            slow.back()->send(R"({"op": )");
        }
    };
    take_every_slot();
    // Larger than the socket's buffer: the send is cut short every time.
    Json::Value request;
    request["op"] = "status";
    // 4 << 20 is 4194304 characters.
    request["padding"] = std::string(4 << 20, 'x');
    Json::Value reply;
    // The exchange must return the controller's refusal as an ordinary reply. An exception here
    // would mean that the failed send had hidden it.
    ASSERT_NO_THROW(reply = devhost::ctl_exchange(socket_path(), request, std::chrono::seconds(2)));
    EXPECT_NE(reply["error"].asString().find("all are busy; try again"), std::string::npos)
        << reply["error"].asString();
    // The same through the program, with a small request that may go out whole before the
    // connection closes. It is repeated because the order of sending and closing can differ from
    // run to run.
    for (int i = 0; i < 3; ++i) {
        take_every_slot();
        const auto r = ctl({"status"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("all are busy; try again"), std::string::npos) << r.err;
    }
}

// Status 2 stands for a command line refused by the client. The last case is well formed and gets
// 1, because there the controller is asked and has no such device. The numbers lie just past their
// ranges: 4294967296 is one above the largest DATA_ID, 2147483648 one above the largest CODE.
TEST_F(Control, TheClientSaysWhatIsWrongWithItsCommandLine) {
    start_meter();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* expected;  // on standard error
    } cases[] = {
        {{"7"}, 2, "usage"},
        {{"12"}, 2, "devhost ctl: 12: a control code is missing after DATA_ID\nusage"},
        {{"statuss"}, 2, "devhost ctl: statuss: not a ctl command (status, read, write, trace)"},
        {{"stats", "now"}, 2, "stats: not a ctl command"},
        {{"seven", "801"}, 2, "devhost ctl: seven: DATA_ID takes 0 to 4294967295\nusage"},
        {{"4294967296", "801"}, 2, "devhost ctl: 4294967296: DATA_ID takes 0 to 4294967295"},
        {{"7", "80x"}, 2, "devhost ctl: 80x: CODE takes -2147483648 to 2147483647\nusage"},
        {{"7", "2147483648"}, 2, "2147483648: CODE takes -2147483648 to 2147483647"},
        {{"7", "206", "10", "-5"}, 2, "takes register words"},
        {{"7", "310", "{}", "{\"x\": 1}"},
         2,
         "code 310: \"{\"x\": 1}\" is one word too many: it takes one JSON text"},
        {{"7", "5", "00", "11"}, 2, "code 5: \"11\" is one word too many"},
        {{"status", "now"}, 2, "status: \"now\" is one word too many: status takes none"},
        // The commands are CLI11's: each after SOCKET, each with its own flags.
        {{"7", "status"}, 2, "status comes right after SOCKET, not after \"7\""},
        {{"read", "7", "0", "1", "--no-wait"}, 2, "--no-wait goes with a control code's write"},
        {{"8", "801"}, 1, "no polled device has data id 8"},
    };
    for (const auto& c : cases) {
        const auto r = ctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.expected;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    // A path where nothing was ever bound, in a directory that exists, so the error is about the
    // socket file itself.
    const auto gone = run_devhost(work, {"ctl", work.path().string() + "/nothing.sock", "7", "0"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("nothing.sock: No such file or directory: no controller serves this "
                            "socket"),
              std::string::npos)
        << gone.err;
    // Anyone but the controller's own user is told who may use the socket,
    // not that nothing serves it.
    // Only where nobody can run the build: a checkout under a home of
    // mode 700 keeps devhost's own libraries from it.
    const auto as_nobody = [&](const std::vector<std::string>& args) {
        // Drops user, group and supplementary groups together, so that no leftover membership of
        // root's can open the socket. The rest of the command is the usual one for devhost.
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups"};
        for (const std::string& a : devhost_argv(args)) argv.push_back(a);
        return argv;
    };
    // A trial run with --version, which needs no socket: if that fails, a failure of the real
    // command would say nothing about the socket's permissions.
    const auto runs_as_nobody = [&] {
        const std::string base = devhost_output_base(work);
        ChildProcess version(as_nobody({"--version"}), base + ".out", base + ".err");
        return version.wait(std::chrono::seconds(30)) == 0;
    };
    // Changing the user takes root, and setpriv must be found before the trial may start it, hence
    // the order. Where one of the conditions does not hold, this last check is passed over and the
    // test can still succeed.
    if (::geteuid() == 0 && !simtest::find_on_path("setpriv").empty() && runs_as_nobody()) {
        const std::string base = devhost_output_base(work);
        ChildProcess other(as_nobody({"ctl", socket_path(), "status"}), base + ".out",
                           base + ".err");
        EXPECT_EQ(other.wait(std::chrono::seconds(30)), 1);
        EXPECT_NE(other.err().find("only the controller's own user, or root, may use its control "
                                   "socket"),
                  std::string::npos)
            << other.err();
    }
}

}  // namespace
