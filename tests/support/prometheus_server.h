// Debian's prometheus as a child of the test: it scrapes one target's
// /metrics every second into a storage of the test's own directory, on
// 127.0.0.1 and a free port, and answers queries through its HTTP API.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <json/reader.h>
#include <json/value.h>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/http_client.h"

// Writes a configuration, starts the server on it and holds the constructor until the server
// reports ready, so a finished object can be queried at once. Queries go out as HTTP requests with
// the expression percent-encoded, and come back as the parsed result part of the answer. Ready
// does not mean scraped: the first sample of the target may come later, so a test repeats query()
// until it sees one.
class PrometheusServer {
public:
    static constexpr const char* kProgram = "/usr/bin/prometheus";
    static bool installed() { return ::access(kProgram, X_OK) == 0; }

    PrometheusServer(const std::filesystem::path& dir, int target_port)
        : dir_(dir), port_(free_loopback_port()) {
        std::filesystem::create_directories(dir_);
        std::ofstream conf(dir_ / "prometheus.yml");
        // Prometheus refuses a scrape timeout longer than the interval, so both are set to one
        // second.
        conf << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
             << "scrape_configs:\n  - job_name: devhost\n    static_configs:\n"
             << "      - targets: ['127.0.0.1:" << target_port << "']\n";
        // Closing flushes the file; the child started next must find it complete.
        conf.close();
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                kProgram, "--config.file=" + (dir_ / "prometheus.yml").string(),
                "--storage.tsdb.path=" + (dir_ / "data").string(),
                "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
            (dir_ / "prometheus.out").string(), (dir_ / "prometheus.err").string());
        // A steady clock keeps the limit right when the system time is changed. On a timeout the
        // exception carries the server's standard error, which usually names the cause.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (http_get(port_, "/-/ready").status != 200) {
            if (std::chrono::steady_clock::now() > end) {
                throw std::runtime_error("prometheus was not ready on port " +
                                         std::to_string(port_) + ": " + log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The instant query's result vector: [{"metric": {...}, "value": [t, "v"]}, ...];
    // null when the query failed.
    Json::Value query(const std::string& promql) const {
        const HttpAnswer a = http_get(port_, "/api/v1/query?query=" + escaped(promql));
        Json::Value v;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string why;
        // The status is tested first, so an error page is not parsed. A query that succeeds but
        // matches nothing gives an empty array, not null.
        if (a.status != 200 || !r->parse(a.body.data(), a.body.data() + a.body.size(), &v, &why) ||
            v["status"] != "success") {
            return Json::Value();
        }
        return v["data"]["result"];
    }

    std::string log() const { return ChildProcess::read((dir_ / "prometheus.err").string()); }

private:
    static std::string escaped(const std::string& text) {
        static const char* const kHex = "0123456789ABCDEF";
        std::string out;
        // Goes byte by byte, as unsigned char because isalnum() is undefined for negative values.
        // A brace, 0x7B, becomes %7B: the high half 7 and the low half 11 each pick a digit. A
        // UTF-8 character becomes one such group per byte.
        for (const unsigned char c : text) {
            if (std::isalnum(c) != 0 || c == '_' || c == '-' || c == '.') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

    std::filesystem::path dir_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
};
