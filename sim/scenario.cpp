/*
 * Reads a JSON list of steps, checks it, and replays it on a meter by poll cycle. load passes a
 * file's text to parse, which takes each step through the Parser functions; read_cycles has to run
 * before the ramps and the fault are read, since both use the step's first and last cycle. Names,
 * registers and values are checked during parsing, where the place in the file can still be
 * reported. apply then acts on the registers for one cycle, while the fault rules are gathered in
 * a list of their own, apart from the steps.
 */
#include "sim/scenario.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "sim/meter.h"
#include "sim/register_map.h"

namespace yd2010sim {

namespace {

// The wording for messages. It repeats the set below, so a new member has to be added to both.
constexpr const char* kStepMembers = "cycle, until, set, ramp, release, fault, address";
const std::set<std::string> kKnownStepMembers = {"cycle",   "until", "set",    "ramp",
                                                 "release", "fault", "address"};

// Where in the file a problem is: "<file>: steps[2].set.A相电压: ".
class Where {
public:
    Where(const std::string& origin, std::string path) : origin_(origin), path_(std::move(path)) {}
    // Returns a longer path and leaves this one unchanged, so a single `at` serves all the members
    // of a step.
    Where operator[](const std::string& member) const { return {origin_, path_ + "." + member}; }
    Where operator[](int index) const {
        return {origin_, path_ + "[" + std::to_string(index) + "]"};
    }
    // Being noreturn, it lets a function that owes a value, such as value_of, end in a failure
    // without a return.
    [[noreturn]] void fail(const std::string& what) const {
        throw ScenarioError(origin_ + ": " + path_ + ": " + what);
    }

private:
    // Held by reference: a Where, and those indexed from it, must not outlive the origin string.
    const std::string& origin_;
    std::string path_;
};

const char* type_name(const Json::Value& v) {
    switch (v.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return "a number";
        case Json::stringValue:
            return "a string";
        case Json::booleanValue:
            return "a boolean";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
    }
    return "a value";
}

long cycle_number(const Json::Value& v, const Where& at) {
    // The type is tested first because asLargestInt throws on a string or an array. A real without
    // a fraction counts as integral, so 3.0 is taken as 3. The upper limit fits even a 32-bit
    // long.
    if (!v.isIntegral() || v.asLargestInt() < 0 || v.asLargestInt() > 1000000000)
        at.fail(std::string("expected a poll cycle number (0 or more), got ") + type_name(v) +
                (v.isNumeric() ? " " + v.asString() : ""));
    return static_cast<long>(v.asLargestInt());
}

double number(const Json::Value& v, const Where& at) {
    if (!v.isNumeric()) at.fail(std::string("expected a number, got ") + type_name(v));
    return v.asDouble();
}

}  // namespace

Scenario Scenario::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError(path + ": cannot be read (does the file exist?)");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

Encoded Scenario::encoded(const Target& t, double value) {
    // An empty name marks a target given by register number, whose value is a raw word, not an
    // engineering value. encode is called without saturate, so a value out of range throws instead
    // of being clipped.
    if (!t.name.empty()) return encode(t.name, value);
    Encoded e;
    e.reg = t.reg;
    e.count = 1;
    e.words[0] = raw_word(value);
    return e;
}

// The reading of a scenario's text, member by member; each function checks
// one member of a step and says in its message where the problem stands.
struct Scenario::Parser {
    static Json::Value root(const std::string& text, const std::string& origin) {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // By default a repeated key silently replaces the earlier one, and part of a scenario
        // would be lost without a message.
        builder["rejectDupKeys"] = true;
        Json::Value root;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            throw ScenarioError(origin + ": not valid JSON: " + errors);
        const Where top(origin, "top level");
        if (!root.isObject())
            top.fail(std::string("expected an object with \"steps\", got ") + type_name(root));
        for (const std::string& m : root.getMemberNames())
            if (m != "steps") top.fail("unknown member \"" + m + "\" (expected steps)");
        // A missing "steps" reads as null and fails the array test below. An empty array passes
        // and gives a scenario without steps.
        const Json::Value& steps = root["steps"];
        if (!steps.isArray())
            Where(origin, "steps")
                .fail(std::string("expected an array of steps, got ") + type_name(steps));
        return root;
    }

    static void check_members(const Json::Value& js, const Where& at) {
        if (!js.isObject()) at.fail(std::string("expected a step object, got ") + type_name(js));
        // A misspelt member is reported here; otherwise the step would run without it and nobody
        // would be told.
        for (const std::string& m : js.getMemberNames())
            if (!kKnownStepMembers.count(m))
                at.fail("unknown member \"" + m + "\" (expected " + kStepMembers + ")");
        if (!js.isMember("cycle"))
            at.fail("\"cycle\" is missing (expected the poll cycle the step acts on)");
    }

    // Both ends are inclusive. Without "until" the step covers the single cycle it names.
    static void read_cycles(const Json::Value& js, const Where& at, Step& step) {
        step.first = cycle_number(js["cycle"], at["cycle"]);
        step.last = step.first;
        if (!js.isMember("until")) return;
        step.last = cycle_number(js["until"], at["until"]);
        if (step.last < step.first) at["until"].fail("expected a cycle not before \"cycle\"");
    }

    static Target target(const std::string& key, const Where& where) {
        Target t;
        // Digits alone mean a register number; any other key, "-1" included, is looked up as a
        // name.
        if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
            // Six digits or more become -1, which in_map refuses, so stoi gets at most five digits
            // and cannot overflow.
            t.reg = key.size() < 6 ? std::stoi(key) : -1;
            if (!in_map(t.reg, 1))
                where.fail("register " + key + " is not in the meter's map (0 to 40, 782 to 787)");
            return t;
        }
        t.reg = register_of(key);
        if (t.reg < 0)
            where.fail(
                "expected a measurement name as the driver publishes it (e.g. A相电压, 频率, "
                "PT) or a register number");
        t.name = key;
        // Encodes zero only to learn the number of words, 2 for an energy and 1 otherwise, so that
        // a release covers both registers of an energy. Zero lies in the range of each kind of
        // reading, so this does not throw.
        t.count = encode(key, 0).count;
        return t;
    }

    // A ValueError knows the value but not where it stood; this turns it into a ScenarioError that
    // names the place.
    static Encoded value_of(const Target& t, double v, const Where& where) {
        try {
            return encoded(t, v);
        } catch (const ValueError& e) {
            where.fail(e.what());
        }
    }

    static void read_releases(const Json::Value& js, const Where& at, Step& step) {
        if (!js.isMember("release")) return;
        const Json::Value& rel = js["release"];
        if (!rel.isArray())
            at["release"].fail(std::string("expected an array of names or registers, got ") +
                               type_name(rel));
        for (Json::ArrayIndex k = 0; k < rel.size(); ++k) {
            const Where w = at["release"][static_cast<int>(k)];
            if (!rel[k].isString())
                w.fail(std::string("expected a name or a register number as a string, got ") +
                       type_name(rel[k]));
            step.releases.push_back(target(rel[k].asString(), w));
        }
    }

    static void read_sets(const Json::Value& js, const Where& at, Step& step) {
        if (!js.isMember("set")) return;
        const Json::Value& set = js["set"];
        if (!set.isObject())
            at["set"].fail(std::string("expected an object of names or registers to values, got ") +
                           type_name(set));
        // The keys come sorted, not in file order, and apply holds the values in that sorted
        // order.
        for (const std::string& key : set.getMemberNames()) {
            const Where w = at["set"][key];
            // Encoded once, here, because a set value stays the same through all the step's
            // cycles.
            step.sets.push_back(value_of(target(key, w), number(set[key], w), w));
        }
    }

    static void read_ramps(const Json::Value& js, const Where& at, Step& step) {
        if (!js.isMember("ramp")) return;
        const Json::Value& ramp = js["ramp"];
        if (!ramp.isObject())
            at["ramp"].fail(
                std::string("expected an object of names or registers to [from, to], got ") +
                type_name(ramp));
        // This also keeps apply from dividing by zero, as it divides by last - first.
        if (step.last == step.first)
            at["ramp"].fail(
                "a ramp needs \"until\" after \"cycle\" (the cycle it reaches its end value)");
        for (const std::string& key : ramp.getMemberNames()) {
            const Where w = at["ramp"][key];
            const Json::Value& ends = ramp[key];
            if (!ends.isArray() || ends.size() != 2)
                w.fail(std::string("expected [from, to], got ") + type_name(ends));
            Ramp r;
            r.target = target(key, w);
            r.from = number(ends[0], w[0]);
            r.to = number(ends[1], w[1]);
            // Tries both ends and drops the words. The values between them lie in the same range,
            // so a bad ramp is reported at load time and not halfway through a run.
            value_of(r.target, r.from, w[0]);
            value_of(r.target, r.to, w[1]);
            step.ramps.push_back(r);
        }
    }

    // The step's faults, for the requests of its cycles (and of one address).
    static std::optional<FaultRule> read_fault(const Json::Value& js, const Where& at,
                                               const Step& step) {
        int address = -1;
        if (js.isMember("address")) {
            const Json::Value& a = js["address"];
            if (!a.isIntegral() || !in_map(static_cast<int>(a.asLargestInt()), 1))
                at["address"].fail(
                    "expected the first register of a request (0 to 40, 782 to 787)");
            // Checked even though the step has no fault, so that a stray address is reported and
            // not ignored.
            if (!js.isMember("fault")) at["address"].fail("only has a meaning with \"fault\"");
            address = static_cast<int>(a.asLargestInt());
        }
        if (!js.isMember("fault")) return std::nullopt;
        const Json::Value& f = js["fault"];
        const Where w = at["fault"];
        FaultRule rule;
        rule.first = step.first;
        rule.last = step.last;
        rule.address = address;
        // Gathers the step's fault words in one rule. A word that parse_fault rejects is reported
        // with its own position, such as steps[0].fault[1].
        auto add = [&rule](const Json::Value& word, const Where& where) {
            if (!word.isString())
                where.fail(std::string("expected a fault word such as \"timeout\", got ") +
                           type_name(word));
            try {
                rule.faults += parse_fault(word.asString());
            } catch (const FaultError& e) {
                where.fail(e.what());
            }
        };
        // A single word may stand without an array. An empty array still yields a rule, with no
        // fault word added.
        if (f.isArray()) {
            for (Json::ArrayIndex k = 0; k < f.size(); ++k) add(f[k], w[static_cast<int>(k)]);
        } else {
            add(f, w);
        }
        return rule;
    }
};

Scenario Scenario::parse(const std::string& text, const std::string& origin) {
    const Json::Value root = Parser::root(text, origin);
    const Json::Value& steps = root["steps"];
    const Where steps_at(origin, "steps");
    Scenario s;
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
        const Where at = steps_at[static_cast<int>(i)];
        const Json::Value& js = steps[i];
        Parser::check_members(js, at);
        Step step;
        Parser::read_cycles(js, at, step);
        Parser::read_releases(js, at, step);
        Parser::read_sets(js, at, step);
        Parser::read_ramps(js, at, step);
        // The rule has its own copy of the step's cycles, so it can be used without the step.
        if (auto rule = Parser::read_fault(js, at, step)) s.faults_.push_back(*rule);
        s.steps_.push_back(std::move(step));
    }
    return s;
}

// Works from the cycle number alone and keeps nothing between calls, so a one-cycle step is missed
// if its number is skipped. Steps act in file order: where two touch the same register in one
// cycle, the later one acts last. Nothing is released here when a step ends; that takes a
// "release".
void Scenario::apply(long cycle, Meter& meter) const {
    for (const Step& step : steps_) {
        if (cycle < step.first || cycle > step.last) continue;
        // Releases come first, so one step can release a register and hold it again with a new
        // value.
        for (const Target& t : step.releases)
            for (int k = 0; k < t.count; ++k) meter.release(t.reg + k);
        for (const Encoded& e : step.sets) meter.hold(e);
        for (const Ramp& r : step.ramps) {
            // With cycle 10, until 14 and a ramp of [220, 240], cycle 12 has a share of 2/4 and
            // gives 230; cycle 14 has a share of 1 and gives 240.
            const double share = static_cast<double>(cycle - step.first) /
                                 static_cast<double>(step.last - step.first);
            // For a register number the result is rounded next, because raw_word refuses
            // fractions: a ramp from 0 to 5 over cycles 0 to 2 is at 2.5 in cycle 1 and is held as
            // 3.
            double v = r.from + (r.to - r.from) * share;
            // Raw words step in whole numbers.
            if (r.target.name.empty()) v = std::round(v);
            meter.hold(encoded(r.target, v));
        }
    }
}

}  // namespace yd2010sim
