// The controller's configuration file as devhost takes it; what it refuses
// is in refusals/, a case to a folder.
#include <gtest/gtest.h>

#include <string>

#include "devhost/settings/controller_config.h"

namespace {

TEST(ControllerConfig, EveryKnownMemberIsAccepted) {
    const auto config = devhost::parse_controller_config(
        R"({"plugin_dir": "p", "plugin_log": "l", "working_dir": "w", "history": "h.sqlite",
            "control_socket": "s", "history_keep_rows": 10, "history_commit_ms": 0,
            "devices": [{"type": "yd2010", "data_id": 7, "interval_ms": 0,
                         "settings": {"tcp": "a:1", "anything": "the plug-in's own"},
                         "alarm_levels": {"2001": 2}, "alarm_values": {"2001": 240.5},
                         "ao_settings": {"0126": {"delta": 5, "percent": 1, "period_minutes": 2}},
                         "thresholds": {"A相电压": {"above": 240, "below": 210}}}]})",
        "/site/controller.json", "/plugins");
    EXPECT_EQ(config.history, "/site/h.sqlite");
    EXPECT_EQ(config.history_commit_ms, 0);
    ASSERT_EQ(config.devices.size(), 1u);
    const auto& d = config.devices[0];
    EXPECT_EQ(d.interval_ms, 0);
    EXPECT_EQ(d.alarm_values.at("2001"), 240.5f);
    EXPECT_TRUE(d.ao_settings.at("0126").percent_enable);
    EXPECT_EQ(d.thresholds.at("A相电压").below, 210.0);
}

}  // namespace

namespace {

// The example configurations are the documentation users copy from: each
// must read as devhost reads a configuration.
TEST(ControllerConfig, EveryExampleConfigurationReads) {
    for (const char* example : {"mode1", "mode3", "mode5", "service"}) {
        const std::string path =
            std::string(YD_SOURCE_DIR) + "/examples/" + example + "/controller.json";
        EXPECT_NO_THROW(devhost::load_controller_config(path, "/plugins")) << path;
    }
}

}  // namespace
