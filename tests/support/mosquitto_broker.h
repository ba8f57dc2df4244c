// Debian's mosquitto broker as a child of the test, on 127.0.0.1 and a free
// port, with a configuration of the test's own. It can be stopped and
// started again on the same port; sessions and retained messages persist
// across that, as they do on a real broker with persistence on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

class MosquittoBroker {
public:
    static constexpr const char* kProgram = "/usr/sbin/mosquitto";
    static bool installed() { return ::access(kProgram, X_OK) == 0; }

    // `extra`: more lines for mosquitto.conf; without a password_file line
    // anyone may connect.
    MosquittoBroker(std::filesystem::path dir, const std::string& extra = "")
        : dir_(std::move(dir)), port_(free_port()) {
        std::filesystem::create_directories(dir_);
        std::ofstream conf(dir_ / "mosquitto.conf");
        conf << "listener " << port_ << " 127.0.0.1\n"
             << (extra.find("password_file") == std::string::npos ? "allow_anonymous true\n" : "")
             << "persistence true\n"
             << "persistence_location " << dir_.string() << "/\n"
             << "log_dest stderr\n"
             << "log_type all\n"
             // As root the broker would become the user "mosquitto", who may not
             // read the test's files.
             << (::geteuid() == 0 ? "user root\n" : "") << extra;
        conf.close();
        start();
    }
    ~MosquittoBroker() = default;  // the child is killed with its ChildProcess
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

    void start() {
        ++runs_;
        const std::string log = (dir_ / ("mosquitto-" + std::to_string(runs_) + ".log")).string();
        logs_.push_back(log);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kProgram, "-c", (dir_ / "mosquitto.conf").string()},
            (dir_ / "mosquitto.out").string(), log);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!accepts()) {
            if (std::chrono::steady_clock::now() > end) {
                throw std::runtime_error("mosquitto did not listen on port " +
                                         std::to_string(port_) + ": " + ChildProcess::read(log));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGTERM: the broker saves its sessions and retained messages and ends.
    void stop() {
        if (!process_) return;
        process_->signal(SIGTERM);
        process_->wait(std::chrono::seconds(15));
        process_.reset();
    }

    // Everything the broker logged, over all its runs.
    std::string log() const {
        std::string all;
        for (const auto& l : logs_) all += ChildProcess::read(l);
        return all;
    }

    static int free_port() { return free_loopback_port(); }

private:
    bool accepts() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    std::filesystem::path dir_;
    int port_;
    int runs_ = 0;
    std::vector<std::string> logs_;
    std::unique_ptr<ChildProcess> process_;
};
