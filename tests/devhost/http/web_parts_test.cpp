// The web server's parts on their own: how measurement names become
// metrics, the token check, query targets, the "http" member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/http/bearer_token.h"
#include "devhost/http/measurement_metrics.h"
#include "devhost/http/url_query.h"
#include "devhost/settings/controller_config.h"
#include "devhost/settings/http_config.h"

namespace devhost {
namespace {

TEST(MeasurementMetric, NamesAreReadByTheirPhaseAndQuantityWithBaseUnits) {
    struct Case {
        const char* name;
        const char* metric;
        const char* label;  // "name=value", "" for none
        double to_base;
        const char* unit;
    };
    const std::vector<Case> cases = {
        {"A相电压", "devhost_meter_voltage_volts", "phase=a", 1, "V"},
        {"CA线电压", "devhost_meter_line_voltage_volts", "phase=ca", 1, "V"},
        {"三相平均相电流", "devhost_meter_current_amperes", "phase=average", 1, "A"},
        {"B相有功功率", "devhost_meter_active_power_watts", "phase=b", 1000, "kW"},
        {"总无功功率", "devhost_meter_reactive_power_volt_amperes_reactive", "phase=total", 1000,
         "kvar"},
        {"C相视在功率", "devhost_meter_apparent_power_volt_amperes", "phase=c", 1000, "kVA"},
        {"总功率因数", "devhost_meter_power_factor_ratio", "phase=total", 1, ""},
        {"频率", "devhost_meter_frequency_hertz", "", 1, "Hz"},
        {"正向有功电能", "devhost_meter_active_energy_joules", "direction=forward", 3.6e6, "kWh"},
        {"反向无功电能", "devhost_meter_reactive_energy_volt_ampere_reactive_seconds",
         "direction=reverse", 3.6e6, "kvarh"},
        {"零序电流", "devhost_meter_zero_sequence_current_amperes", "", 1, "A"},
        {"PT", "devhost_meter_voltage_transformer_ratio", "", 1, ""},
        // Unknown words and unknown phases keep their own name as a label.
        {"D相电压", "devhost_meter_value", "name=D相电压", 1, ""},
        {"温度", "devhost_meter_value", "name=温度", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeasurementMetric m = measurement_metric(c.name);
        EXPECT_EQ(m.metric, c.metric);
        const std::string label =
            m.labels.empty() ? std::string() : m.labels[0].first + "=" + m.labels[0].second;
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(m.to_base, c.to_base);
        EXPECT_EQ(m.unit, c.unit);
    }
}

TEST(BearerToken, OnlyTheWholeTokenAfterTheSchemeIsTaken) {
    const std::string token = "s3cret-token";
    EXPECT_TRUE(bearer_token_matches("Bearer s3cret-token", token));
    for (const char* given :
         {"", "Bearer ", "Bearer s3cret-toke", "Bearer s3cret-tokenX", "Bearer S3cret-token",
          "Basic s3cret-token", "s3cret-token", "Bearer  s3cret-token"}) {
        EXPECT_FALSE(bearer_token_matches(given, token)) << given;
    }
    EXPECT_TRUE(bearer_token_matches("", "")) << "no token asked";
}

TEST(UrlTarget, PathAndQueryAreDecoded) {
    UrlTarget t;
    ASSERT_TRUE(
        parse_target("/api/v1/devices/12/history?since=2024-03-05%2007%3A08&format=csv", t));
    EXPECT_EQ(t.path, "/api/v1/devices/12/history");
    EXPECT_EQ(t.query["since"], "2024-03-05 07:08");
    EXPECT_EQ(t.query["format"], "csv");
    EXPECT_FALSE(parse_target("/x?since=%G1", t));
    EXPECT_FALSE(parse_target("/x?since=%4", t));
}

ControllerConfig with_http(const std::string& http) {
    return parse_controller_config(
        R"({"http": )" + http +
            R"(, "devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "127.0.0.1:502"}}]})",
        "/etc/devhost/c.json", "/plugins");
}

TEST(HttpConfig, LoopbackUnlessAnotherAddressIsGivenAndThenAToken) {
    const ControllerConfig plain = with_http("{}");
    ASSERT_TRUE(plain.http);
    EXPECT_EQ(plain.http->address, "127.0.0.1");
    EXPECT_EQ(plain.http->port, 8080);
    EXPECT_TRUE(plain.http->loopback);
    EXPECT_EQ(with_http(R"({"listen": ":9000"})").http->address, "127.0.0.1");
    EXPECT_TRUE(with_http(R"({"listen": "[::1]:9000"})").http->loopback);
    const ControllerConfig open = with_http(R"({"listen": "0.0.0.0:80", "token_file": "tok"})");
    EXPECT_FALSE(open.http->loopback);
    EXPECT_EQ(open.http->token_file, "/etc/devhost/tok");

    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({"listen": "0.0.0.0:8080"})", "http.token_file: is needed"},
        {R"({"listen": "[::]:8080"})", "http.token_file: is needed"},
        {R"({"listen": "localhost:8080"})", "http.listen: must be"},
        {R"({"listen": "127.0.0.1:65536"})", "http.listen: must be"},
        {R"({"listen": "::1:8080"})", "http.listen: must be"},
        {R"({"listn": "127.0.0.1:8080"})", "listn"},
        {R"({"max_clients": 0})", "http.max_clients"},
        {R"("127.0.0.1:8080")", "http: must be an object"},
    };
    for (const auto& [http, message] : refused) {
        try {
            with_http(http);
            ADD_FAILURE() << http << " was taken";
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << http << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("/etc/devhost/c.json"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace devhost
