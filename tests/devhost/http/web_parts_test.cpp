// The web server's parts on their own: how measurement names become
// metrics and what an operator sums of them, the token check, query times,
// the "http" member.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "devhost/http/bearer_token.h"
#include "devhost/http/client_slots.h"
#include "devhost/http/metrics_text.h"
#include "devhost/http/url_query.h"
#include "devhost/profile/profile_reader.h"
#include "devhost/profile/value_meaning.h"
#include "devhost/settings/controller_config.h"
#include "devhost/settings/http_config.h"

namespace devhost {
namespace {

// The YD2010's profile as the build ships it beside the plug-in: the metric
// names, labels and base units that dashboards already query.
TEST(ValueMeaning, TheShippedProfileGivesTheMetersValuesTheirMetricsAndBaseUnits) {
    // The plug-in directory is a string literal set by the build, joined here to the file name.
    // The test reads the real profile, so a metric renamed there fails here before a dashboard
    // loses it.
    const DeviceProfile profile =
        read_device_profile(YD2010_PLUGIN_DIR "/yd2010.profile.json", "yd2010");
    // One value of the meter and what must come of it. The unit is the one the meter reports in,
    // and to_base is the factor from it to the metric's unit: 1 kW is 1000 W, and 1 kWh is 1000 W
    // for 3600 s, or 3.6e6 J.
    struct Case {
        const char* name;
        const char* metric;
        const char* label;  // "name=value", "" for none
        double to_base;
        const char* unit;
        bool counter;
    };
    const std::vector<Case> cases = {
        {"A相电压", "devhost_meter_voltage_volts", "phase=a", 1, "V", false},
        {"CA线电压", "devhost_meter_line_voltage_volts", "phase=ca", 1, "V", false},
        {"三相平均相电压", "devhost_meter_voltage_average_volts", "", 1, "V", false},
        {"三相平均相电流", "devhost_meter_current_average_amperes", "", 1, "A", false},
        {"B相有功功率", "devhost_meter_active_power_watts", "phase=b", 1000, "kW", false},
        {"总有功功率", "devhost_meter_active_power_total_watts", "", 1000, "kW", false},
        {"总无功功率", "devhost_meter_reactive_power_total_volt_amperes_reactive", "", 1000, "kvar",
         false},
        {"C相视在功率", "devhost_meter_apparent_power_volt_amperes", "phase=c", 1000, "kVA", false},
        {"总功率因数", "devhost_meter_power_factor_total_ratio", "", 1, "", false},
        {"频率", "devhost_meter_frequency_hertz", "", 1, "Hz", false},
        {"正向有功电能", "devhost_meter_active_energy_joules_total", "direction=forward", 3.6e6,
         "kWh", true},
        {"反向无功电能", "devhost_meter_reactive_energy_volt_ampere_reactive_seconds_total",
         "direction=reverse", 3.6e6, "kvarh", true},
        {"零序电流", "devhost_meter_zero_sequence_current_amperes", "", 1, "A", false},
        {"PT", "devhost_meter_voltage_transformer_ratio", "", 1, "", false},
        // A name the profile does not list keeps its own name as a label.
        {"D相电压", "devhost_meter_value", "name=D相电压", 1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueMeaning m = value_meaning(&profile, c.name);
        EXPECT_EQ(m.metric, c.metric);
        // A value without labels gives an empty text; the check also keeps labels[0] from being
        // read in an empty list.
        const std::string label =
            m.labels.empty() ? std::string() : m.labels[0].first + "=" + m.labels[0].second;
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(m.to_base, c.to_base);
        EXPECT_EQ(m.unit, c.unit);
        EXPECT_EQ(m.counter, c.counter);
    }
    // The energy per hour and per day takes its counters by their roles.
    std::vector<std::string> energy;
    // The order of the counters is part of what is expected, as the lists are compared element by
    // element.
    for (const EnergyCounter& c : energy_counters(&profile))
        energy.push_back(c.key + " " + c.name + " " + c.unit);
    EXPECT_EQ(energy,
              (std::vector<std::string>{"imported 正向有功电能 kWh", "exported 反向有功电能 kWh",
                                        "reactive_imported 正向无功电能 kvarh",
                                        "reactive_exported 反向无功电能 kvarh"}));
}

// One sample of the text: its family's name, labels and value.
struct Sample {
    std::string metric;
    // Kept sorted by label name, whatever order the text had them in; the expected strings in the
    // test of devhost's own parts rely on that.
    std::map<std::string, std::string> labels;
    double value = 0;
};

// The samples of a Prometheus text and each family's TYPE, as a scraper
// reads them (labels without escapes: none here has one).
struct Scraped {
    // The samples stay in the order of the text, so a test may take them by index.
    std::vector<Sample> samples;
    std::map<std::string, std::string> types;

    explicit Scraped(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        const std::regex type("# TYPE ([^ ]+) ([a-z]+)");
        // Group 1 is the metric, group 3 the labels between the braces, and group 4 the value.
        // Group 2, braces included, may be missing, and group 3 then reads as empty.
        const std::regex sample(R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([^}]*)\})? (\S+))");
        // The raw string needs its own delimiter, because the pattern holds a closing parenthesis
        // followed by a quote, which would end a plain one early.
        const std::regex label(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="([^"]*)")re");
        std::smatch m;
        while (std::getline(in, line)) {
            // TYPE lines are tried first, since they begin with '#' too and the next branch would
            // skip them as comments.
            if (std::regex_match(line, m, type)) {
                types[m[1]] = m[2];
            } else if (line.empty() || line[0] == '#') {
                continue;
            } else if (std::regex_match(line, m, sample)) {
                Sample s;
                s.metric = m[1];
                s.value = std::stod(m[4]);
                // The labels are copied into a string of their own because the iterator points
                // into the text it searches, which must outlive the loop. Without labels the
                // string is empty and the loop does not run.
                const std::string labels = m[3];
                for (std::sregex_iterator it(labels.begin(), labels.end(), label), end; it != end;
                     ++it) {
                    s.labels[(*it)[1]] = (*it)[2];
                }
                samples.push_back(s);
            } else {
                // Fails the test but reads on, so that one run names every malformed line.
                ADD_FAILURE() << "not a sample: " << line;
            }
        }
    }

    std::vector<Sample> of(const std::string& metric) const {
        std::vector<Sample> out;
        for (const Sample& s : samples) {
            if (s.metric == metric) out.push_back(s);
        }
        return out;
    }
    // A metric that is not in the text sums to 0, the same as one whose samples are all 0.
    double sum(const std::string& metric) const {
        double total = 0;
        for (const Sample& s : of(metric)) total += s.value;
        return total;
    }
};

// A YD2010's snapshot as its plug-in names the values: each phase's, the
// lines', the totals and averages, the energy registers.
Json::Value yd2010_snapshot() {
    Json::Value s;
    s["time"] = "2026-12-18 09:30:00";
    const char* phases[] = {"A", "B", "C"};
    // In kW. The three add up to 3.288, the total active power set below, so the sum over the
    // phases and the meter's own total must agree.
    const double power[] = {1.2, 1.0, 1.088};
    for (int i = 0; i < 3; ++i) {
        const std::string p = std::string(phases[i]) + "相";
        // 230, 231 and 232 V, whose mean is the 231 set below as the meter's average; the currents
        // 5, 6 and 7 A have their mean of 6 likewise.
        s[p + "电压"] = 230.0 + i;
        s[p + "电流"] = 5.0 + i;
        s[p + "有功功率"] = power[i];
        s[p + "无功功率"] = 0.3;
        s[p + "视在功率"] = 1.3;
        s[p + "功率因数"] = 0.95;
    }
    // Far from the phase voltages on purpose: a line voltage that slipped into the phases' metric
    // would pull its average away from 231.
    for (const char* line : {"AB线电压", "BC线电压", "CA线电压"}) s[line] = 398.0;
    s["零序电流"] = 0.1;
    s["三相平均相电压"] = 231.0;
    s["三相平均相电流"] = 6.0;
    s["频率"] = 50.0;
    s["总有功功率"] = 3.288;
    s["总功率因数"] = 0.95;
    s["总无功功率"] = 0.9;
    s["总视在功率"] = 3.9;
    // Forward and reverse together make 1235 kWh, the figure the energy counters are checked
    // against.
    s["正向有功电能"] = 1234.5;
    s["反向有功电能"] = 0.5;
    s["正向无功电能"] = 100.0;
    s["反向无功电能"] = 2.0;
    s["PT"] = 1.0;
    s["CT"] = 1.0;
    return s;
}

std::shared_ptr<const DeviceProfile> yd2010_profile() {
    return std::make_shared<const DeviceProfile>(
        read_device_profile(YD2010_PLUGIN_DIR "/yd2010.profile.json", "yd2010"));
}

// Two polled meters with the same readings and the data ids 11 and 12, so a sum over both is twice
// one meter's.
std::vector<DeviceState> two_meters() {
    std::vector<DeviceState> devices(2);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].profile = yd2010_profile();
        devices[i].data_id = static_cast<std::uint32_t>(11 + i);
        devices[i].type = "yd2010";
        devices[i].polled = true;
        devices[i].snapshot = yd2010_snapshot();
    }
    return devices;
}

TEST(MetricsText, SumsAndAveragesOverAMetricCountEachPhaseOnce) {
    // Written out as text and read back, so the checks see what a scraper would see and not the
    // program's own structures.
    const Scraped scraped(metrics_text(two_meters(), HostFigures{}));
    // What an operator sums: the phases give the phases' sum, and the
    // totals the meters' totals.
    EXPECT_NEAR(scraped.sum("devhost_meter_active_power_watts"), 2 * 3288.0, 1e-6);
    EXPECT_NEAR(scraped.sum("devhost_meter_active_power_total_watts"), 2 * 3288.0, 1e-6);
    // Three phases of two meters. A total put under the same metric would make it eight and double
    // the sum.
    EXPECT_EQ(scraped.of("devhost_meter_active_power_watts").size(), 6u);
    EXPECT_NEAR(scraped.sum("devhost_meter_voltage_volts") / 6, 231.0, 1e-9)
        << "the average of the phases' voltages is the meters' own";
    EXPECT_NEAR(scraped.sum("devhost_meter_voltage_average_volts"), 2 * 231.0, 1e-9);
    // No metric mixes a phase's value with a value of another kind.
    for (const auto& [metric, type] : scraped.types) {
        // Only the meters' own families; 14 is the length of the prefix.
        if (metric.compare(0, 14, "devhost_meter_") != 0) continue;
        std::set<std::string> kinds;
        for (const Sample& s : scraped.of(metric)) {
            // The phase label serves phases and lines alike: one letter such as "a" is a phase,
            // two such as "ca" a line voltage. Values with no phase are told apart by whether they
            // have a direction.
            const auto phase = s.labels.find("phase");
            if (phase != s.labels.end()) {
                kinds.insert(phase->second.size() == 1 ? "phase" : "line");
            } else {
                kinds.insert(s.labels.count("direction") != 0 ? "direction" : "the meter's");
            }
        }
        // Exactly one kind, so a family with a TYPE line but no sample fails here as well.
        EXPECT_EQ(kinds.size(), 1u) << metric;
    }
    // The energy registers as counters, in joules.
    for (const char* counter :
         {"devhost_meter_active_energy_joules_total",
          "devhost_meter_reactive_energy_volt_ampere_reactive_seconds_total"}) {
        EXPECT_EQ(scraped.types.at(counter), "counter") << counter;
        EXPECT_EQ(scraped.of(counter).size(), 4u) << "forward and reverse of both meters";
    }
    // In joules: (1234.5 + 0.5) kWh times 3.6e6, for two meters. The tolerance of 1 J is small
    // beside a sum of nearly 9e9.
    EXPECT_NEAR(scraped.sum("devhost_meter_active_energy_joules_total"), 2 * 1235.0 * 3.6e6, 1);
    for (const auto& [metric, type] : scraped.types) {
        if (metric.compare(0, 14, "devhost_meter_") != 0) continue;
        // The length is checked first because size() - 6 would wrap round for a shorter name. The
        // ending must be exact: active_power_total_watts has "total" inside it and is still a
        // gauge.
        const bool total = metric.size() > 6 && metric.compare(metric.size() - 6, 6, "_total") == 0;
        // Holds both ways: a counter must end in _total, and nothing else may.
        EXPECT_EQ(type == "counter", total) << metric << " is a " << type;
    }
}

// A single-precision reading in base units reads as the shortest text that
// is that reading again: no digits the meter never measured, none lost.
TEST(MetricsText, AReadingInBaseUnitsIsTheReadingExactly) {
    std::vector<DeviceState> one(1);
    one[0].data_id = 11;
    one[0].polled = true;
    one[0].profile = yd2010_profile();
    const struct {
        const char* name;
        // A float, as the meter gives it. Widened to double it is no longer exactly 1.096, and a
        // plain multiplication by 1000 would carry that error into the text, where 1096 is
        // expected.
        float reading;
        // The whole line with its line break, so that 1096 cannot be found as the beginning of a
        // longer number.
        const char* sample;
    } cases[] = {
        {"A相有功功率", 1.096F,
         "devhost_meter_active_power_watts{data_id=\"11\",phase=\"a\"} 1096\n"},
        {"正向有功电能", 1235.0F,
         "devhost_meter_active_energy_joules_total{data_id=\"11\",direction=\"forward\"} "
         "4446000000\n"},
        {"反向有功电能", 12345.6F,
         "devhost_meter_active_energy_joules_total{data_id=\"11\",direction=\"reverse\"} "
         "44444160000\n"},
        {"A相电压", 220.12F, "devhost_meter_voltage_volts{data_id=\"11\",phase=\"a\"} 220.12\n"},
    };
    // All the readings go into one snapshot and are looked for in one text, each by its own line.
    for (const auto& c : cases) one[0].snapshot[c.name] = static_cast<double>(c.reading);
    const std::string text = metrics_text(one, HostFigures{});
    for (const auto& c : cases)
        EXPECT_NE(text.find(c.sample), std::string::npos) << c.sample << text;
}

TEST(MetricsText, DevhostsOwnPartsAreShownOnlyWhereTheyRun) {
    // No history and no MQTT are set yet, so this is a devhost that runs with neither.
    HostFigures host;
    host.build = {"0.9.0", "2f8c373-dirty"};
    // A link's name may hold spaces, as the serial one does, and must reach the label unchanged;
    // its flag becomes 1 or 0.
    host.links = {{"127.0.0.1:1502", true}, {"/dev/ttyS1 9600 8N1", false}};
    host.server.requests = {{200, 7}, {404, 2}};
    const Scraped bare(metrics_text({}, host));
    // Labels come out by name, so commit stands before version although the build gives the
    // version first. to_string writes six decimals, hence 1.000000.
    const auto labels = [](const Sample& s) {
        std::string out;
        for (const auto& [name, value] : s.labels) out += name + "=" + value + " ";
        return out + std::to_string(s.value);
    };
    ASSERT_EQ(bare.of("devhost_build_info").size(), 1u);
    EXPECT_EQ(labels(bare.of("devhost_build_info")[0]),
              "commit=2f8c373-dirty version=0.9.0 1.000000");
    ASSERT_EQ(bare.of("devhost_link_up").size(), 2u);
    EXPECT_EQ(labels(bare.of("devhost_link_up")[0]), "link=127.0.0.1:1502 1.000000");
    EXPECT_EQ(labels(bare.of("devhost_link_up")[1]), "link=/dev/ttyS1 9600 8N1 0.000000");
    ASSERT_EQ(bare.of("devhost_http_requests_total").size(), 2u);
    // The second sample is the 404, after the 200, in the order of the codes.
    EXPECT_EQ(labels(bare.of("devhost_http_requests_total")[1]), "code=404 2.000000");
    EXPECT_EQ(bare.types.at("devhost_http_requests_total"), "counter");
    for (const auto& [metric, type] : bare.types) {
        // Looks at the TYPE lines, so a family that is announced without any sample is caught too.
        EXPECT_NE(metric.compare(0, 13, "devhost_mqtt_"), 0) << metric << " without MQTT";
        EXPECT_NE(metric.compare(0, 16, "devhost_history_"), 0) << metric << " without history";
    }

    // In order: write failures, backlog, dropped records. Each figure has a value of its own, so
    // two swapped ones would show in the table below.
    host.history = HistoryWriter::Figures{3, 120, 5};
    // The flags for connected and full are expected as 0 and 1, and the age keeps its fraction of
    // a second.
    host.mqtt = MqttFigures{false, 1500, 9, 1500.5, true, 4};
    const Scraped full(metrics_text({}, host));
    const std::vector<std::tuple<const char*, const char*, double>> parts = {
        {"devhost_history_write_failures_total", "counter", 3},
        {"devhost_history_backlog_records", "gauge", 120},
        {"devhost_history_dropped_records_total", "counter", 5},
        {"devhost_mqtt_connected", "gauge", 0},
        {"devhost_mqtt_outbox_messages", "gauge", 1500},
        {"devhost_mqtt_outbox_dropped_messages_total", "counter", 9},
        {"devhost_mqtt_outbox_oldest_message_age_seconds", "gauge", 1500.5},
        {"devhost_mqtt_outbox_full", "gauge", 1},
        {"devhost_mqtt_outbox_lost_messages_total", "counter", 4},
    };
    for (const auto& [metric, type, value] : parts) {
        // Must be exactly one before its value is read at index 0; an assertion that only reported
        // would let the next line read past an empty list.
        ASSERT_EQ(full.of(metric).size(), 1u) << metric;
        EXPECT_EQ(full.of(metric)[0].value, value) << metric;
        EXPECT_EQ(full.types.at(metric), type) << metric;
    }
}

TEST(BearerToken, OnlyTheWholeTokenAfterTheSchemeIsTaken) {
    const std::string token = "s3cret-token";
    // The scheme is compared without regard to case; the token, below, is not.
    for (const char* given : {"Bearer s3cret-token", "bearer s3cret-token", "BEARER s3cret-token"})
        EXPECT_TRUE(bearer_token_matches(given, token)) << given;
    // Among the refused are the token cut short, with one character more, in another case, without
    // its scheme, and after two spaces instead of one.
    for (const char* given : {"", "Bearer ", "Bearer s3cret-toke", "Bearer s3cret-tokenX",
                              "Bearer S3cret-token", "Basic s3cret-token", "s3cret-token",
                              "Bearer  s3cret-token", "Bearers3cret-token", "bearer"}) {
        EXPECT_FALSE(bearer_token_matches(given, token)) << given;
    }
    EXPECT_TRUE(bearer_token_matches("", "")) << "no token asked";
}

// Eight slots: two for connections not yet heard, the rest kept for those
// whose request carried the token.
TEST(ClientSlots, UnheardConnectionsMakeRoomForNewOnesAndTrustedOnesKeepTheirs) {
    using ms = std::chrono::milliseconds;
    const auto t0 = std::chrono::steady_clock::now();
    // Eight slots, of which a quarter, two, may be held by unheard connections. The share at the
    // end of this test gives the same figure.
    ClientSlots slots(8);
    std::set<ClientSlots::Id> sent;
    // Looks in sent at the moment it is asked, so an id put there later changes how that
    // connection is judged from then on.
    const auto heard = [&](ClientSlots::Id id) {
        return sent.count(id) > 0 ? ClientSlots::Heard::part : ClientSlots::Heard::nothing;
    };
    std::optional<ClientSlots::Id> evicted;
    // Expects the newcomer to be let in and gives back who went for it. As evicted is shared
    // between the calls, an admission that puts nobody out has to empty it, which the nullopt
    // expected at 800 ms shows after earlier evictions.
    const auto admit = [&](ClientSlots::Id id, int at_ms) {
        EXPECT_TRUE(slots.admit(id, t0 + ms(at_ms), heard, evicted)) << id;
        return evicted;
    };
    EXPECT_EQ(admit(1, 0), std::nullopt);
    EXPECT_EQ(admit(2, 0), std::nullopt);
    // Both have been silent for only 10 ms, so age alone decides.
    EXPECT_EQ(admit(3, 10), 1u) << "the oldest goes";
    // By now 2 has been silent for 300 ms and 3 for 290, both too long, and the older goes.
    EXPECT_EQ(admit(4, 300), 2u) << "the oldest of those silent too long";
    sent.insert(3);
    // Connection 4 came at 300 ms and has said nothing since; 3 is older but has sent a part of
    // its request, so it stays for now.
    EXPECT_EQ(admit(5, 600), 4u) << "silent too long, before an older one that sends slowly";
    // Connection 5 came only 10 ms ago and keeps its place, so 3 with its unfinished request is
    // the one to go.
    EXPECT_EQ(admit(6, 610), 3u) << "one that sends slowly, before one that has just come";
    // Trusted, they fill the slots the unheard may not take.
    for (ClientSlots::Id id = 5; id < 11; ++id) {
        // Connections 5 and 6 are in already; 7 to 10 come one at a time, each trusted before the
        // next, so none has to make room for another.
        if (id > 6) admit(id, 700);
        slots.trust(id);
    }
    EXPECT_EQ(slots.trusted(), 6);
    EXPECT_EQ(slots.unheard(), 0);
    // With six trusted, 11 and 12 take the last two slots. The next newcomer may only push out an
    // unheard one, and 11 goes as the first of the two to come in the same millisecond.
    EXPECT_EQ(admit(11, 800), std::nullopt);
    EXPECT_EQ(admit(12, 800), std::nullopt);
    EXPECT_EQ(admit(13, 800), 11u);
    slots.trust(12);
    slots.trust(13);
    // Here 12 and 13 are trusted as well, which makes eight. There is no unheard connection left
    // to put out, so the newcomer is refused.
    EXPECT_FALSE(slots.admit(14, t0 + ms(900), heard, evicted)) << "every slot trusted";
    // A slot given back can be taken at once without an eviction: seven trusted and the new one
    // are eight again.
    slots.release(5);
    EXPECT_EQ(admit(14, 900), std::nullopt);
    EXPECT_EQ(slots.trusted() + slots.unheard(), 8);

    // A quarter of the slots, but at least two, and never more than there are: 32 gives 8, 8 gives
    // 2, and 1 gives 1.
    for (const auto& [clients, share] :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {8, 2}, {32, 8}, {1000, 250}}) {
        EXPECT_EQ(ClientSlots::unheard_share(clients), share) << clients;
    }
}

// Two unheard connections, the first the older, and a third that needs
// room. A connection that has just come, its request not come yet or come
// whole and not read yet, can be older than a slow sender that came after
// it: the slow one goes, not the new one.
TEST(ClientSlots, WhoGoesToMakeRoomDependsOnWhatEachHasSent) {
    using Heard = ClientSlots::Heard;
    using ms = std::chrono::milliseconds;
    const struct {
        const char* what;
        // What each of the two has sent by the time room is needed: nothing, a part of a request,
        // or a whole request still waiting to be read.
        Heard older, newer;
        // Decides who has been silent too long: with the third at 10 ms neither has, with the
        // third at 300 ms a silent older one has.
        int newer_at_ms, third_at_ms;  // the older came at 0
        ClientSlots::Id goes;
    } cases[] = {
        {"a slow sender before one silent since it came", Heard::nothing, Heard::part, 5, 10, 2},
        {"one silent too long before a slow sender", Heard::nothing, Heard::part, 5, 300, 1},
        {"a slow sender before a whole request not read yet", Heard::whole, Heard::part, 5, 10, 2},
        {"one just come before a whole request not read yet", Heard::whole, Heard::nothing, 5, 10,
         2},
        {"the older of two whole requests", Heard::whole, Heard::whole, 5, 10, 1},
        {"the older of two just come", Heard::nothing, Heard::nothing, 5, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t0 = std::chrono::steady_clock::now();
        ClientSlots slots(8);
        // Connection 1 is the older and 2 the newer; their state is fixed for the whole case, and
        // only the clock moves.
        const auto heard = [&](ClientSlots::Id id) { return id == 1 ? c.older : c.newer; };
        std::optional<ClientSlots::Id> evicted;
        ASSERT_TRUE(slots.admit(1, t0, heard, evicted));
        ASSERT_TRUE(slots.admit(2, t0 + ms(c.newer_at_ms), heard, evicted));
        // The first two fill the unheard share of eight slots, so this is the admission that has
        // to put one out.
        ASSERT_TRUE(slots.admit(3, t0 + ms(c.third_at_ms), heard, evicted));
        // An empty optional equals no id, so a case in which nobody went fails too.
        EXPECT_EQ(evicted, c.goes);
    }
}

TEST(UrlTarget, PathAndQueryAreDecoded) {
    UrlTarget t;
    // %20 is a space and %3A a colon. The path and the query are parted at the '?', and the pairs
    // at each '&'.
    ASSERT_TRUE(
        parse_target("/api/v1/devices/12/history?since=2024-03-05%2007%3A08&format=csv", t));
    EXPECT_EQ(t.path, "/api/v1/devices/12/history");
    EXPECT_EQ(t.query["since"], "2024-03-05 07:08");
    EXPECT_EQ(t.query["format"], "csv");
    // A broken escape, with a digit that is not hexadecimal or cut off at the end, fails the whole
    // target. The login form's field is more lenient and keeps such text as it stands.
    EXPECT_FALSE(parse_target("/x?since=%G1", t));
    EXPECT_FALSE(parse_target("/x?since=%4", t));
}

// Sets the given "http" object into an otherwise complete configuration with one device. The path
// handed over as the configuration's own, /etc/devhost/c.json, is what relative file names are
// resolved against.
ControllerConfig with_http(const std::string& http) {
    return parse_controller_config(
        R"({"http": )" + http +
            R"(, "devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "127.0.0.1:502"}}]})",
        "/etc/devhost/c.json", "/plugins");
}

TEST(HttpConfig, LoopbackUnlessAnotherAddressIsGivenAndThenAToken) {
    // An empty object still turns the server on, with every setting at its default.
    const ControllerConfig plain = with_http("{}");
    ASSERT_TRUE(plain.http);
    EXPECT_EQ(plain.http->address, "127.0.0.1");
    EXPECT_EQ(plain.http->port, 8080);
    EXPECT_TRUE(plain.http->loopback);
    // A port without a host means the loopback address, not every interface.
    EXPECT_EQ(with_http(R"({"listen": ":9000"})").http->address, "127.0.0.1");
    EXPECT_TRUE(with_http(R"({"listen": "[::1]:9000"})").http->loopback);
    const ControllerConfig open = with_http(R"({"listen": "0.0.0.0:80", "token_file": "tok"})");
    EXPECT_FALSE(open.http->loopback);
    EXPECT_EQ(open.http->token_file, "/etc/devhost/tok");
}

TEST(HttpConfig, TlsFilesAreFoundBesideTheConfigurationAndSessionsLastHalfADay) {
    const ControllerConfig plain = with_http("{}");
    // 12 hours of 3600 seconds.
    EXPECT_EQ(plain.http->session_seconds, 43200);
    // An empty certificate path is how a configuration without "tls" reads.
    EXPECT_TRUE(plain.http->tls_cert_file.empty());
    const ControllerConfig tls = with_http(
        R"({"session_seconds": 600, "tls": {"cert_file": "c.pem", "key_file": "/k/k.pem"}})");
    EXPECT_EQ(tls.http->session_seconds, 600);
    // The relative name is joined to the configuration's directory, while the absolute one for the
    // key is kept as given.
    EXPECT_EQ(tls.http->tls_cert_file, "/etc/devhost/c.pem");
    EXPECT_EQ(tls.http->tls_key_file, "/k/k.pem");
}

}  // namespace
}  // namespace devhost
