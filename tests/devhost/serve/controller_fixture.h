// A controller of the test process polling a libmodbus server of the test
// process, with its event log kept for reading back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "devhost/serve/controller.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/request_words.h"
#include "tests/support/modbus_test_server.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/eventually.h"

class ControllerFixture : public ::testing::Test {
protected:
    ~ControllerFixture() override {
        controller.reset();  // what a derived fixture served beside it went with that fixture
        if (events_file != nullptr) std::fclose(events_file);
    }

    // `devices` is the JSON text of the configuration's device array;
    // `top_level` members, when set, go beside it. A controller started
    // before is stopped first.
    void start(const std::string& devices, std::uint64_t cycles = 0) {
        stop();
        if (events_file != nullptr) std::fclose(events_file);
        const std::string text =
            R"({"devices": )" + devices + (top_level.empty() ? "" : ", " + top_level) + "}";
        config = devhost::parse_controller_config(text, work.path().string() + "/controller.json",
                                                  YD2010_PLUGIN_DIR);
        events_file = std::tmpfile();
        event_log = with_events ? std::make_unique<devhost::EventLog>(events_file)
                                : std::make_unique<devhost::EventLog>();
        controller = std::make_unique<devhost::Controller>(config, *event_log);
        controller->set_up(problems);
        controller->shows_view = shows_view;
        controller->start(cycles);
        serve_beside();
    }

    // The controller and what is served beside it, that first.
    void stop() {
        end_beside();
        controller.reset();
    }

    // What a test serves beside the controller once it has started, as the
    // program serves its control socket; it is to end before the controller.
    virtual void serve_beside() {}
    virtual void end_beside() {}

    // Waits up to `limit` for `done`; false when it never came.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return ::eventually(done, limit, std::chrono::milliseconds(5));
    }

    devhost::DeviceStatus status(std::size_t i) const {
        return controller->devices().at(i)->host->status();
    }

    devhost::ControlReply control(std::uint32_t id, int code, std::vector<unsigned char> in,
                                  int out_len = 64) {
        auto f = controller->control(id, code, std::move(in), out_len);
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "control " << code << " was never served";
            return {};
        }
        return f.get();
    }

    static std::vector<unsigned char> words(std::initializer_list<std::uint16_t> ws) {
        return request_words(ws);
    }

    // The event lines written so far, as written, without their line feeds
    // (the controller must be stopped or idle).
    std::vector<std::string> event_lines() {
        std::fflush(events_file);
        std::rewind(events_file);
        std::vector<std::string> out;
        char line[1 << 16];
        while (std::fgets(line, sizeof line, events_file) != nullptr) {
            out.emplace_back(line);
            if (!out.back().empty() && out.back().back() == '\n') out.back().pop_back();
        }
        std::fseek(events_file, 0, SEEK_END);
        return out;
    }

    // The events written so far (the controller must be stopped or idle).
    std::vector<Json::Value> read_events() {
        std::vector<Json::Value> out;
        for (const std::string& line : event_lines()) {
            Json::Value v;
            std::istringstream in(line);
            std::string errors;
            EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << line;
            out.push_back(v);
        }
        return out;
    }

    // The device's snapshot now, asked of it between two exchanges as a
    // control client asks (code 801).
    Json::Value snapshot_of(std::uint32_t data_id) {
        const devhost::ControlReply r = control(data_id, 801, {}, 65536);
        Json::Value v;
        std::string errors;
        const std::string text(r.reply.begin(), r.reply.end());
        std::istringstream in(text);
        if (r.result != 0 || !Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) {
            ADD_FAILURE() << "no snapshot from data id " << data_id << ": " << r.error << text;
        }
        return v;
    }

    // The snapshot of each device's last "snapshot" event, by data id.
    std::map<std::uint32_t, Json::Value> last_snapshots() {
        std::map<std::uint32_t, Json::Value> out;
        for (const Json::Value& e : read_events()) {
            if (e["event"] == "snapshot") out[e["data_id"].asUInt()] = e["snapshot"];
        }
        return out;
    }

    // The device's calls, in order.
    static std::vector<std::string> names(const std::vector<Json::Value>& events,
                                          std::uint32_t data_id) {
        std::vector<std::string> out;
        for (const auto& e : events) {
            // The controller's own judgement comes between the device's calls.
            if (e["data_id"].asUInt() == data_id && e["event"] != "health") {
                out.push_back(e["event"].asString());
            }
        }
        return out;
    }

    std::string top_level;    // e.g. R"("history": "h.db")"
    bool with_events = true;  // false: an event log that writes nothing, and no listener
    bool shows_view = false;  // Controller::shows_view
    TempWorkDir work;
    CaptureStdout plugin_lines;
    std::ostringstream problems;
    devhost::ControllerConfig config;
    std::FILE* events_file = nullptr;
    std::unique_ptr<devhost::EventLog> event_log;
    std::unique_ptr<devhost::Controller> controller;
};
