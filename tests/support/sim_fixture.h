// A test that starts its own simulator on RTU or TCP and talks to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "publish/measurement_conversion.h"
#include "tests/support/sim_process.h"

namespace simtest {

enum class Line { Rtu, Tcp };

inline std::string line_name(const ::testing::TestParamInfo<Line>& info) {
    return info.param == Line::Rtu ? "Rtu" : "Tcp";
}

inline Json::Value snapshot(const YD2010_Data_t& record) {
    Json::Value s;
    yd2010::fill_snapshot(s, record);
    return s;
}

class SimTest : public ::testing::Test {
protected:
    // Starts the simulator on `line` and connects a master to it.
    void start(Line line, std::vector<std::string> args = {}, int slave = 1, int baud = 9600,
               char parity = 'N') {
        if (line == Line::Tcp) {
            args.insert(args.begin(), {"--tcp", "0"});
            sim = std::make_unique<SimProcess>(args);
            master.emplace(Master::tcp(sim->port(), slave));
        } else {
            sim = std::make_unique<SimProcess>(args);
            master.emplace(Master::rtu(sim->pty(), slave, baud, parity));
        }
    }

    // Destroyed in reverse order: the master closes before the child dies.
    std::unique_ptr<SimProcess> sim;
    std::optional<Master> master;
};

class SimOnEachLine : public SimTest, public ::testing::WithParamInterface<Line> {
protected:
    void start(std::vector<std::string> args = {}, int slave = 1) {
        SimTest::start(GetParam(), std::move(args), slave);
    }
};

}  // namespace simtest
