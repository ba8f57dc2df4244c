// Whole poll cycles in each alarm convention: a rule file and settings
// loaded by InitSetting, the meter's replies through process_payload, and
// the host calls that follow.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/settings_fixture.h"

namespace {

// Drives one poll at a time and sorts what the recorded host calls say about it. Each poll clears
// the earlier calls, so checks() and expect_frame() speak of the latest cycle only, while the
// alarm state in the driver carries over from poll to poll.
class AlarmCycle : public SettingsFixture {
protected:
    // Registers 0..40 with phase A voltage `volts_x100`, the rest zero.
    void poll_voltage(std::uint16_t volts_x100) {
        std::vector<std::uint16_t> measure(41, 0);
        // Hundredths of a volt: 23150 is read as 231.5 V.
        measure[0] = volts_x100;
        host.clear();
        CaptureStdout capture;
        poll(measure, {1, 0, 1, 0, 0, 0});
        lines = capture.lines();
    }
    // The host calls between Reset and DoBatchCheckThreshold: the mode's checks.
    std::vector<HostCall> checks() const {
        std::vector<HostCall> out;
        bool in = false;
        for (const auto& c : host.calls) {
            // The order of the three tests leaves out both markers: DoBatchCheckThreshold closes
            // the span before it could be added, and Reset opens it only after its own turn.
            if (c.op == "DoBatchCheckThreshold") in = false;
            if (in) out.push_back(c);
            if (c.op == "Reset") in = true;
        }
        return out;
    }
    void expect_frame() const {
        const auto ops = host.ops();
        // Five leading and two trailing calls are compared, so fewer than seven would make the two
        // ranges overlap or run past the ends.
        ASSERT_GE(ops.size(), 7u);
        EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 5),
                  (std::vector<std::string>{"RefreshStatus", "modbus_read_registers",
                                            "modbus_read_registers", "SendSP", "Reset"}));
        EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()),
                  (std::vector<std::string>{"DoBatchCheckThreshold", "SaveDeviceHistory"}));
    }
    // The snapshot lock is held for every check the host hears of.
    void watch_lock() {
        host.on_call = [this](const HostCall& c) {
            const bool check =
                c.op == "CheckThreshold" || c.op == "CheckThresholdBool" || c.op == "CheckAOReport";
            const bool free = dev.json_mutex_.try_lock();
            if (free) dev.json_mutex_.unlock();
            // Works in both directions: the lock must be taken during a check and free during
            // every other host call, such as SendSP.
            EXPECT_EQ(free, !check) << c.op;
        };
    }
    std::vector<std::string> lines;
};

// The expected ids show the edit: 012345678901 becomes 012645671901, with the fourth and ninth
// digits changed. CheckThreshold gets the edited id, CheckAOReport the one from the rule file.
TEST_F(AlarmCycle, UnicomReportsEachAiSignalEveryCycle) {
    work.write("ini/unicom/yd2010.ini",
               "[AI]\nA相电压=012345678901,phase A voltage\n"
               "B相电压=0123,too short to edit\n[ALARM]\nA相电压_high=1,x\n");
    ASSERT_EQ(init(R"({"appSetting": {"b_mode": 1}})"), 0);
    // Keyed by the edited id; the 5 is the band within which a changed value is not reported
    // again.
    dev.ao_setting_map_["012645671901"] = {true, 5, false, 0, false, 0, 0, 0};
    watch_lock();

    poll_voltage(23150);
    expect_frame();
    auto c = checks();
    ASSERT_EQ(c.size(), 2u) << "B相电压 is skipped: its id is too short to edit";
    EXPECT_EQ(c[0].op, "CheckThreshold");
    EXPECT_EQ(c[0].args, "012645671901,phase A voltage,231.5,1");
    EXPECT_EQ(c[1].op, "CheckAOReport");
    EXPECT_EQ(c[1].args, "012345678901,231.5");

    // 235 differs from the reported 231.5 by 3.5, less than 5, so the threshold check remains and
    // the report is absent.
    poll_voltage(23500);  // within the report band of 5
    c = checks();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].args, "012645671901,phase A voltage,235,1");
    EXPECT_EQ(lines.back(), "rvSize is 0");
}

// The rule file ties a value and a direction to an alarm id; level, threshold and texts are then
// found under that id. The mode is given as the string "3" here, where other tests use a number.
TEST_F(AlarmCycle, MobileComparesRulesWithTheSettingsThresholds) {
    work.write("ini/mobile/yd2010.ini",
               "[ALARM]\nA相电压_high=2001,upper\nA相电压_low=2002,lower\n");
    dev.alarm_level_map_ = {{"2001", 2}, {"2002", 1}};
    dev.alarm_value_map_ = {{"2001", 230.0f}, {"2002", 200.0f}};
    ASSERT_EQ(init(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {
        "2001": {"SignalName": "phase A over", "NMAlarmID": "N1", "ID": "0418", "SignalNumber": "1"},
        "2002": {"SignalName": "phase A under", "NMAlarmID": "N2", "ID": "0419", "SignalNumber": "2"}}})"),
              0);
    watch_lock();

    poll_voltage(23150);
    expect_frame();
    const auto c = checks();
    ASSERT_EQ(c.size(), 2u);
    // 231.5 is above the upper limit of 230, so the first flag is true; it is not below 200, so
    // the second is false. The fifth field joins NMAlarmID, ID, SignalNumber and the reading with
    // semicolons.
    EXPECT_EQ(c[0].args, "2,2001,2001,phase A over,N1;0418;1;231.5,true,1");
    EXPECT_EQ(c[1].args, "1,2002,2002,phase A under,N2;0419;2;231.5,false,1");
    EXPECT_EQ(lines[0],
              "dataName:A相电压 alarmId:2001 alarmComp:upper level:2 realvalue:231.5 vs 230");
    EXPECT_EQ(lines[1],
              "dataName:A相电压 alarmId:2002 alarmComp:lower level:1 realvalue:231.5 vs 200");
}

TEST_F(AlarmCycle, ThresholdSettingsRaiseAndClearWithHysteresis) {
    ASSERT_EQ(init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {
        "ID": "0418", "SignalName": "A相电压",
        "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2,
        "Up2Value": 250, "Up2ReconverValue": 245, "Up2AlarmLevel": 3,
        "LowValue": 200, "LowReconverValue": 205, "LowAlarmLevel": 2}}})"),
              0);
    watch_lock();
    // The order matters, as each step starts from the alarms left by the one before. Up is raised
    // at exactly 240, still holds at 236 and clears at exactly 235. Low mirrors it: raised at 200,
    // held at 204, cleared at 205. Up2 clears at 236, below its 245, while Up stays.
    struct Step {
        std::uint16_t volts_x100;
        std::vector<std::string> flags;  // Up, Up2, Low
    } steps[] = {
        {23000, {"false", "false", "false"}}, {24000, {"true", "false", "false"}},
        {25000, {"true", "true", "false"}},   {23600, {"true", "false", "false"}},
        {23500, {"false", "false", "false"}}, {20000, {"false", "false", "true"}},
        {20400, {"false", "false", "true"}},  {20500, {"false", "false", "false"}},
    };
    for (const auto& s : steps) {
        poll_voltage(s.volts_x100);
        expect_frame();
        const auto c = checks();
        ASSERT_EQ(c.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NE(c[i].args.find("," + s.flags[i] + ",1"), std::string::npos)
                << s.volts_x100 << ": " << c[i].args;
        }
        // One setting yields three alarms, told apart by the suffix 001, 002 or 003 added to its
        // ID.
        EXPECT_NE(c[0].args.find(",0418001,"), std::string::npos);
        EXPECT_NE(c[1].args.find(",0418002,"), std::string::npos);
        EXPECT_NE(c[2].args.find(",0418003,"), std::string::npos);
    }
}

// The recovery value of 245 lies above the raising value of 240, so 242 satisfies both conditions.
// Taken literally, the alarm would switch on and off in turn at a steady 242; it is expected to
// stay on for all three cycles.
TEST_F(AlarmCycle, ARecoveryBeyondItsThresholdDoesNotFlapOnASteadyValue) {
    ASSERT_EQ(init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {
        "ID": "0418", "SignalName": "A相电压",
        "UpValue": 240, "UpReconverValue": 245, "UpAlarmLevel": 2}}})"),
              0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        poll_voltage(24200);
        const auto c = checks();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_NE(c[0].args.find(",true,1"), std::string::npos) << "cycle " << cycle;
    }
    // The alarm is still raised from the loop, and it clears at the raising threshold itself, not
    // at the 245 in the settings.
    poll_voltage(24000);
    EXPECT_NE(checks()[0].args.find(",false,1"), std::string::npos) << "cleared at 240";
}

// Rules in each convention that check phase A voltage, for the tests that
// look at the host's side of the checks rather than at their results.
class HostInsideChecks : public AlarmCycle, public ::testing::WithParamInterface<int> {
protected:
    // Sets up one rule source per mode so that a poll at 245 V leads to at least one check. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        const int mode = GetParam();
        if (mode == 1) {
            work.write("ini/unicom/yd2010.ini", "[AI]\nA相电压=012345678901,x\n[ALARM]\nk=1\n");
            ASSERT_EQ(init(R"({"appSetting": {"b_mode": 1}})"), 0);
            dev.ao_setting_map_["012345678901"] = {true, 1, false, 0, false, 0, 0, 0};
        } else if (mode == 3) {
            work.write("ini/mobile/yd2010.ini", "[ALARM]\nA相电压_high=2001,upper\n");
            dev.alarm_level_map_ = {{"2001", 2}};
            dev.alarm_value_map_ = {{"2001", 230.0f}};
            ASSERT_EQ(init(R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {"2001": {
                "SignalName": "phase A over", "NMAlarmID": "N1", "ID": "0418", "SignalNumber": "1"}}})"),
                      0);
        } else {
            ASSERT_EQ(init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {
                "ID": "0418", "SignalName": "A相电压",
                "UpValue": 240, "UpReconverValue": 235, "UpAlarmLevel": 2}}})"),
                      0);
        }
    }
    static bool is_check(const HostCall& c) {
        return c.op == "CheckThreshold" || c.op == "CheckThresholdBool" || c.op == "CheckAOReport";
    }
};

// A host may look up a related value while it raises an alarm; its query
// must not wait for the lock that the checks hold.
TEST_P(HostInsideChecks, AQueryFromInsideACheckIsRefusedAtOnce) {
    // Declared outside the callback because the future from std::async waits for its thread when
    // destroyed. Destroyed inside the callback, a blocked query would wait for a lock that is
    // released only after the callback returns.
    std::vector<std::future<std::string>> queries;
    int checks_seen = 0;
    host.on_call = [&](const HostCall& c) {
        if (!is_check(c)) return;
        ++checks_seen;
        // On another thread first, so that a query that waits fails the test
        // instead of hanging it; that thread ends once the checks let go.
        const auto query = [this] {
            try {
                (void)dev.Get_Value(1, "A相电压");
            } catch (const std::out_of_range& e) {
                return std::string(e.what());
            }
            return std::string("returned");
        };
        queries.push_back(std::async(std::launch::async, query));
        // On a timeout the callback returns without trying the query on its own thread, where it
        // would hang the test.
        if (queries.back().wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "a query waits for the lock held during " << c.op;
            return;
        }
        // get() leaves the future invalid, so the loop at the end waits only for queries that
        // timed out here.
        EXPECT_EQ(queries.back().get(), "不支持变量") << c.op;
        EXPECT_EQ(query(), "不支持变量") << c.op << ", on the host's own thread";
    };
    poll_voltage(24500);
    // Guards against a pass in which no check took place and the callback had nothing to test.
    EXPECT_GT(checks_seen, 0);
    for (auto& q : queries) {
        if (q.valid()) q.wait();  // the threads of queries that waited
    }
}

// A host call that throws ends the cycle early; what the host collected for
// that cycle must not reach the next cycle's batch check.
TEST_P(HostInsideChecks, ACheckThatThrowsLeavesNoStaleBatch) {
    bool fail = true;
    host.on_call = [&](const HostCall& c) {
        if (!is_check(c)) return;
        // Stands for what a host collects during a check. It is added before the throw, so the
        // failing cycle does leave an entry that has to be removed.
        dev.rule_values_.push_back(rule_value{});
        if (fail) throw std::runtime_error("host check failed");
    };
    EXPECT_THROW(poll_voltage(24500), std::runtime_error);
    EXPECT_TRUE(dev.rule_values_.empty());

    // The callback holds this flag by reference, so from here on it collects entries without
    // throwing.
    fail = false;
    host.clear();
    CaptureStdout capture;
    // Runs the end of the cycle again without a new poll, so the checks work on the readings
    // already delivered.
    dev.RoundDone();
    const auto batch = host.calls_of("DoBatchCheckThreshold");
    ASSERT_EQ(batch.size(), 1u);
    // The batch call records how many entries it was given. With one check in the cycle that is 1;
    // an entry left from the failed cycle would make it 2.
    EXPECT_EQ(batch[0].args, std::to_string(checks().size()))
        << "one entry for each check of this cycle, none left from the failed "
           "one";
}

// Mode 2 is left out because it makes no checks, as the next test shows.
INSTANTIATE_TEST_SUITE_P(EachModeWithChecks, HostInsideChecks, ::testing::Values(1, 3, 5));

// The rule file has both sections filled, so the absence of checks comes from the mode and not
// from missing rules. The frame of host calls around the checks is still complete.
TEST_F(AlarmCycle, TelecomEvaluatesNothing) {
    work.write("ini/telecom/yd2010.ini", "[AI]\nA相电压=012345678901,x\n[ALARM]\nk=1,upper\n");
    ASSERT_EQ(init(R"({"appSetting": {"b_mode": 2}})"), 0);
    poll_voltage(23150);
    expect_frame();
    EXPECT_TRUE(checks().empty());
    EXPECT_TRUE(dev.json_data_.isNull());
}

}  // namespace
