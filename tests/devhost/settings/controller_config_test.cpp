// The controller's configuration file: a member devhost does not know is
// refused with the file and its place, wherever in the file it stands.
#include <gtest/gtest.h>

#include <string>

#include "devhost/settings/controller_config.h"

namespace {

std::string error_of(const std::string& text) {
    try {
        devhost::parse_controller_config(text, "/site/controller.json", "/plugins");
    } catch (const devhost::ConfigError& e) {
        return e.what();
    }
    return "(accepted)";
}

// A device that reads, with `extra` inserted among its members.
std::string with_device(const std::string& extra) {
    return R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"})" + extra +
           "}]}";
}

TEST(ControllerConfig, MisspeltMembersAreRefusedWithTheirPlace) {
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"top level", R"({"histroy": "h.sqlite", )" + with_device("").substr(1),
         "/site/controller.json: histroy: is not a member devhost knows; expected one of "
         "plugin_dir, "},
        {"device", with_device(R"(, "intervall_ms": 5000)"),
         "/site/controller.json: devices[0].intervall_ms: is not a member devhost knows"},
        {"analog report setting", with_device(R"(, "ao_settings": {"0126": {"delat": 5}})"),
         "devices[0].ao_settings.0126.delat: is not a member devhost knows; expected one of "
         "delta, percent, period_minutes"},
        {"threshold", with_device(R"(, "thresholds": {"A相电压": {"abvoe": 240}})"),
         "devices[0].thresholds.A相电压.abvoe: is not a member devhost knows"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Values that JSON holds and devhost's types do not, and JSON nested past
// the parser's limit: each is a message, never an abort.
TEST(ControllerConfig, ValuesOutOfRangeAreRefusedWithTheirPlace) {
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"alarm level past int", with_device(R"(, "alarm_levels": {"2001": 4294967296})"),
         "devices[0].alarm_levels.2001: must be an integer from -2147483648 to 2147483647"},
        {"alarm level not an integer", with_device(R"(, "alarm_levels": {"2001": 2.5})"),
         "devices[0].alarm_levels.2001: must be an integer"},
        {"alarm value past float", with_device(R"(, "alarm_values": {"2001": 1e300})"),
         "devices[0].alarm_values.2001: must be a number from -3.4e38 to 3.4e38"},
        {"report band past float", with_device(R"(, "ao_settings": {"0126": {"delta": 1e39}})"),
         "devices[0].ao_settings.0126.delta: must be a number from -3.4e38 to 3.4e38"},
        {"nested past the parser's limit", R"({"devices": )" + deep + "}",
         "/site/controller.json: not valid JSON"},
        {"nested past the parser's limit in the settings", with_device(R"(, "x": )" + deep),
         "/site/controller.json: not valid JSON"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// What jsoncpp would take by default and read otherwise than its author
// meant: the last of two members, the first of two documents, a number
// that is not JSON's or that silently becomes 0. Each is refused with the
// member it concerns.
TEST(ControllerConfig, TextThatWouldReadOtherwiseThanMeantIsRefused) {
    const std::string link = R"("settings": {"tcp": "a:1"})";
    const auto device = [&](const std::string& members) {
        return R"({"devices": [{"type": "yd2010", )" + members + ", " + link + "}]}";
    };
    const std::string fine = device(R"("data_id": 1)");
    const std::string long_part(300, 'x');
    std::string deep_path;
    for (int i = 0; i < 20; ++i) deep_path += "/" + std::string(250, 'p');
    deep_path += "/log";
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"interval given twice", device(R"("data_id": 1, "interval_ms": 5, "interval_ms": 100)"),
         "devices[0].interval_ms: is given twice"},
        {"data id given twice", device(R"("data_id": 12, "data_id": 13)"),
         "devices[0].data_id: is given twice"},
        {"top-level member given twice", R"({"history": "a", "history": "b", )" + fine.substr(1),
         "/site/controller.json: history: is given twice"},
        {"setting given twice",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1", "tcp": "b:2"}}]})",
         "devices[0].settings.tcp: is given twice"},
        {"twice on a later line",
         "{\"devices\": [{},\n{\"type\": \"yd2010\", \"data_id\": 1,\n" + link +
             ", \"data_id\": 2}]}",
         "devices[1].data_id: is given twice"},
        {"trailing text", fine + " trailing", "/site/controller.json: not valid JSON"},
        {"second document", fine + fine, "/site/controller.json: not valid JSON"},
        {"leading zero", device(R"("data_id": 01)"), "devices[0].data_id: is written 01, which"},
        {"plus sign", device(R"("data_id": 1, "interval_ms": +1)"),
         "devices[0].interval_ms: is written +1, which is not a JSON number"},
        {"bare point", device(R"("data_id": 1, "interval_ms": 1.)"),
         "devices[0].interval_ms: is written 1., which is not a JSON number"},
        {"underflow to 0", device(R"("data_id": 1, "interval_ms": 1e-400)"),
         "devices[0].interval_ms: is 1e-400, too small to be told from 0"},
        {"underflow in a threshold",
         device(R"("data_id": 1, "thresholds": {"A相电压": {"above": -2e-330}})"),
         "devices[0].thresholds.A相电压.above: is -2e-330, too small"},
        {"underflow in the settings",
         R"({"devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1", "x": [1e-999]}}]})",
         "devices[0].settings.x[0]: is 1e-999, too small"},
        {"topic prefix not UTF-8",
         R"({"mqtt": {"host": "b", "topic_prefix": "site/)"
         "\xff"
         R"("}, )" +
             fine.substr(1),
         "mqtt.topic_prefix: must be a topic of 1 to 200 bytes of UTF-8"},
        {"user name not UTF-8",
         R"({"mqtt": {"host": "b", "username": "\u0007"}, )" + fine.substr(1),
         "mqtt.username: must be UTF-8 without control characters"},
        {"socket path too long",
         R"({"control_socket": ")" + std::string(110, 's') + R"(", )" + fine.substr(1),
         "control_socket: is 116 bytes long as a full path; a socket's may be 107 at most"},
        {"path part too long", R"({"history": ")" + long_part + R"(/h.sqlite", )" + fine.substr(1),
         "history: has a part of 300 bytes; a file or directory name may be 255 at most"},
        {"path too long", R"({"plugin_log": ")" + deep_path + R"(", )" + fine.substr(1),
         "plugin_log: is 5024 bytes long as a full path; one may be 4095 at most"},
        {"path with a NUL byte", R"({"history": "h\u0000.sqlite", )" + fine.substr(1),
         "history: holds a NUL byte"},
        {"file path too long",
         R"({"mqtt": {"host": "b", "outbox": ")" + long_part + R"("}, )" + fine.substr(1),
         "mqtt.outbox: has a part of 300 bytes"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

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
