/*
 * Runs the simulator and other programs as child processes with their output on pipes, and talks
 * Modbus to the simulator through libmodbus. spawn() starts a child, and reap() waits for it
 * against a deadline while emptying its pipes; run_program() and run_sim() join the two for
 * programs that end by themselves. SimProcess keeps its child running: the constructor waits for
 * the first line of output, from which pty() or port() gives the address that a Master connects
 * to. Each process and Modbus context has one owner, which ends or frees it.
 */
#include "tests/support/sim_process.h"
#include "tests/support/target_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; spawn() passes it on so that the child gets the
// test's environment.
extern char** environ;

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Child spawn(const std::vector<std::string>& argv) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of this child and others started later. The copies
    // made on 1 and 2 by dup2 lose the flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Child c;
    // Reports failure through its return value, not errno.
    const int rc = posix_spawnp(&c.pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write ends, or the pipes would never report a hang-up when the
    // child ends.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // drain() reads until nothing is left, which on a blocking pipe would hang while the child
    // lives.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    c.out = out[0];
    c.err = err[0];
    return c;
}

// Stops at the end of the pipe as well as when it is empty for now; callers that need to know
// which must find out otherwise.
void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
}

// Waits for the child to end, draining its output meanwhile.
bool reap(pid_t pid, Clock::time_point deadline, int& code, int out, std::string& out_text, int err,
          std::string& err_text) {
    for (;;) {
        int status = 0;
        // Asked before draining: once the child is reported dead, all it wrote is already in the
        // pipes. Draining on every round also keeps a talkative child from blocking on a full pipe
        // and never ending.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (out >= 0) drain(out, out_text);
        if (err >= 0) drain(err, err_text);
        if (r == pid) {
            // Follows the shell's convention for a signal: SIGKILL, number 9, gives 137.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (out >= 0) drain(out, out_text);
            if (err >= 0) drain(err, err_text);
            return true;
        }
        // Checked after waitpid(), so even a zero timeout looks once. On false the child still
        // runs and the caller has to deal with it.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
}

// SIGKILL cannot be caught, so the wait needs no deadline; it also removes the zombie.
void kill_and_reap(pid_t pid) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

}  // namespace

std::string sim_path() { return YD2010_SIM_PATH; }

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the size so that a trailing colon counts: "/bin:" leaves start at 5,
    // its size, and yields one more, empty entry. An empty entry means the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

Output run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Child c = spawn(argv);
    Output o;
    std::string err;
    // Standard error is collected only to keep its pipe from filling, and then dropped. After a
    // timeout exited is false and code was not set by the child.
    o.exited = reap(c.pid, Clock::now() + timeout, o.code, c.out, o.out, c.err, err);
    if (!o.exited) kill_and_reap(c.pid);
    close(c.out);
    close(c.err);
    return o;
}

Exit run_sim(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = target_command(sim_path());
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv);
    Exit e;
    std::string out;
    // Here standard output is the part that is read and dropped, while standard error goes to the
    // caller.
    e.exited = reap(c.pid, Clock::now() + timeout, e.code, c.out, out, c.err, e.stderr_text);
    if (!e.exited) kill_and_reap(c.pid);
    close(c.out);
    close(c.err);
    return e;
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv = target_command(sim_path());
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv);
    pid_ = c.pid;
    out_ = c.out;
    err_ = c.err;
    const auto deadline = Clock::now() + kStartTimeout;
    std::string out;
    while (out.find('\n') == std::string::npos) {
        // Recomputed on each round, so output arriving in pieces cannot stretch the total wait
        // beyond kStartTimeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const std::size_t before = out.size();
        drain(out_, out);
        // A hang-up can be reported while data is still unread, so it counts as the end only when
        // a round brought nothing new.
        if (out.size() == before && (p.revents & POLLHUP)) break;  // the child ended
    }
    const auto nl = out.find('\n');
    if (nl == std::string::npos) {
        // A destructor does not run for a constructor that throws, so the child and both pipes are
        // released here, after its error text has been read.
        const std::string why = drain_stderr();
        kill_and_reap(pid_);
        pid_ = -1;
        close(out_);
        close(err_);
        throw std::runtime_error("yd2010-sim printed no ready line; its standard error: " + why);
    }
    ready_ = out.substr(0, nl);
}

SimProcess::~SimProcess() {
    // stop() sets pid_ to -1 once the child is reaped, so a number the system may have given to
    // another process is not signalled.
    if (pid_ > 0) kill_and_reap(pid_);
    close(out_);
    close(err_);
}

// Does not wait: it returns everything collected since the start, not just what is new.
std::string SimProcess::drain_stderr() {
    drain(err_, stderr_);
    return stderr_;
}

std::string SimProcess::pty() const {
    return ready_.rfind("pty ", 0) == 0 ? ready_.substr(4) : std::string();
}

int SimProcess::port() const {
    for (const std::string prefix : {"tcp 127.0.0.1:", "rtu-tcp 127.0.0.1:"}) {
        if (ready_.rfind(prefix, 0) == 0) return std::atoi(ready_.c_str() + prefix.size());
    }
    return -1;
}

Exit SimProcess::stop(int sig, std::chrono::milliseconds timeout) {
    Exit e;
    if (pid_ <= 0) return e;
    // Signal 0 sends nothing and just waits for the child to end by itself.
    if (sig) kill(pid_, sig);
    std::string out;
    e.exited = reap(pid_, Clock::now() + timeout, e.code, out_, out, err_, stderr_);
    // After a timeout pid_ is kept, so stop() can be tried again and the destructor still kills
    // the child.
    if (e.exited) pid_ = -1;
    e.stderr_text = stderr_;
    return e;
}

// Takes ownership of the context. A null one means that libmodbus could not create it and left the
// reason in errno.
Master::Master(modbus_t* ctx) : ctx_(ctx) {
    if (!ctx_) throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
    set_timeout(2000ms);
}

Master Master::rtu(const std::string& path, int slave, int baud, char parity) {
    // The context is owned from here on, so a failed connect below frees it while the exception
    // leaves.
    Master m(modbus_new_rtu(path.c_str(), baud, parity, 8, 1));
    modbus_set_slave(m.ctx_, slave);
    if (modbus_connect(m.ctx_) != 0)
        throw std::runtime_error("cannot open " + path + ": " + modbus_strerror(errno));
    return m;
}

Master Master::tcp(int port, int slave) {
    Master m(modbus_new_tcp("127.0.0.1", port));
    modbus_set_slave(m.ctx_, slave);
    if (modbus_connect(m.ctx_) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": " +
                                 modbus_strerror(errno));
    return m;
}

// The source gives up its pointer, or both destructors would free the same context.
Master::Master(Master&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Master::~Master() {
    if (!ctx_) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
}

void Master::set_timeout(std::chrono::milliseconds t) {
    // libmodbus takes seconds and microseconds apart: 2500 ms becomes 2 and 500000.
    modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(t.count() / 1000),
                                static_cast<std::uint32_t>(t.count() % 1000 * 1000));
}

std::optional<std::vector<std::uint16_t>> Master::read(int address, int count) {
    std::vector<std::uint16_t> regs(static_cast<std::size_t>(count));
    // A timeout, an exception reply and a wrong count all end up as nullopt.
    if (modbus_read_registers(ctx_, address, count, regs.data()) != count) return std::nullopt;
    return regs;
}

std::optional<std::vector<std::uint8_t>> Master::raw(const std::vector<std::uint8_t>& request) {
    // The request starts with the slave and function code; libmodbus adds the rest of the frame,
    // such as the CRC.
    if (modbus_send_raw_request(ctx_, const_cast<std::uint8_t*>(request.data()),
                                static_cast<int>(request.size())) < 0)
        return std::nullopt;
    std::uint8_t rsp[MODBUS_MAX_ADU_LENGTH];
    const int n = modbus_receive_confirmation(ctx_, rsp);
    if (n < 0) return std::nullopt;
    const int header = modbus_get_header_length(ctx_);
    const int trailer = header == 1 ? 2 : 0;  // RTU carries a CRC
    // Leaves the function code and its data, the same on both lines. A reply with one register has
    // 7 bytes on RTU, less 1 and 2, or 11 on TCP, less 7: 4 bytes either way.
    return std::vector<std::uint8_t>(rsp + header, rsp + n - trailer);
}

// Needs two requests, so the blocks are read at slightly different moments; if either fails there
// is no record at all. Fields outside the two blocks stay zero.
std::optional<YD2010_Data_t> poll_record(Master& m) {
    YD2010_Data_t r{};
    const auto measure = m.read(kMeasureFirstRegister, kMeasureRegisterCount);
    if (!measure) return std::nullopt;
    const auto ratio = m.read(kRatioFirstRegister, kRatioRegisterCount);
    if (!ratio) return std::nullopt;
    auto* bytes = reinterpret_cast<unsigned char*>(&r);
    // Each register takes two bytes, stored in this machine's byte order, as libmodbus delivers
    // it.
    std::memcpy(bytes + offsetof(YD2010_Data_t, measure_regs), measure->data(),
                measure->size() * 2);
    std::memcpy(bytes + offsetof(YD2010_Data_t, ratio_regs), ratio->data(), ratio->size() * 2);
    return r;
}

}  // namespace simtest
