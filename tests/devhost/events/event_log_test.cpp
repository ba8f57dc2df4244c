// The event log's lines at each level, with a listener beside them as the
// MQTT bridge is: the listener sees every event whatever the lines keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "devhost/events/event_log.h"

namespace {

using devhost::EventLevel;
using devhost::EventLog;

// The "event" of each line written to `file`.
std::vector<std::string> line_events(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::vector<std::string> out;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        Json::Value e;
        std::istringstream in(line);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &e, &errors)) << line;
        out.push_back(e["event"].asString());
    }
    return out;
}

TEST(EventLog, ChangesKeepsOnlyWhatChangedInItsLinesAndListenersSeeEverything) {
    const struct {
        EventLevel level;
        std::vector<std::string> lines;
    } cases[] = {
        {EventLevel::All,
         {"SendSP", "SaveDeviceHistory", "snapshot", "on_error", "health", "alarm", "operator",
          "started"}},
        {EventLevel::Changes, {"health", "alarm", "operator", "started"}},
    };
    for (const auto& c : cases) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EventLog log(file, c.level);
        std::vector<std::string> heard;
        int snapshots = 0;
        log.add_listener(
            [&](const Json::Value& e) { heard.push_back(e["event"].asString()); },
            [&](std::uint32_t, const std::string&, const std::string&) { ++snapshots; });
        // A listener takes every event, so the cycle's events are made.
        EXPECT_TRUE(log.takes_every_event());
        log.write(7, "SendSP", {});
        log.write(7, "SaveDeviceHistory", {});
        log.write_snapshot(7, R"({"A":1})");
        log.write(7, "on_error", {});
        log.write(7, "health", {});
        log.write(7, "alarm", {});
        log.write(7, "operator", {});
        log.write_controller("started", {});
        EXPECT_EQ(line_events(file), c.lines);
        EXPECT_EQ(heard, (std::vector<std::string>{"SendSP", "SaveDeviceHistory", "on_error",
                                                   "health", "alarm", "operator", "started"}));
        EXPECT_EQ(snapshots, 1);
        std::fclose(file);
    }
    // Without a listener, lines that keep only changes take no cycle's events.
    EXPECT_FALSE(EventLog(stdout, EventLevel::Changes).takes_every_event());
    EXPECT_TRUE(EventLog(stdout, EventLevel::All).takes_every_event());
}

}  // namespace
