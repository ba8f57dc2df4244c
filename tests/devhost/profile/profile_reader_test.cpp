// A device profile as devhost reads it from beside a plug-in: what a good
// one gives, every broken one refused naming the file, the member and what
// was expected, and a plug-in without one served as one devhost knows
// nothing of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/profile/control_codes.h"
#include "devhost/profile/profile_reader.h"
#include "devhost/profile/profile_shelf.h"
#include "devhost/profile/value_meaning.h"
#include "devhost/settings/controller_config.h"
#include "tests/support/temp_work_dir.h"

namespace devhost {
namespace {

// A small good profile; each broken case replaces one piece of it.
std::string profile(const std::string& codes = R"({"code": 41, "reply": "text"},
      {"code": 42, "payload": "words", "write": true, "max_values": 2})",
                    const std::string& rest = R"("snapshot": {"code": 41, "time_member": "at"},
  "groups": [{"key": "g", "title": "a group"}],
  "values": {"t": {"unit": "°C", "group": "g", "metric": "m_celsius", "labels": {"room": "1"},
    "help": "Temperature"}})") {
    // The text opens with a // line, so these profiles parse only if the reader takes comments in
    // JSON. A case that passes its own rest also drops the snapshot member, which the default rest
    // carries.
    return R"(// a comment, as people write them
{"types": ["tiny", "tiny2"], "controls": {"codes": [)" +
           codes +
           R"(], "other": {"reply": "write_outcome"}},
  "write_outcome": {"code": 0},
  )" + rest +
           "}";
}

TEST(DeviceProfile, AGoodOneGivesItsFormsCodesAndValues) {
    // tiny2 stands second in the types list: the type asked for need not be the first one listed.
    const DeviceProfile p = parse_device_profile(profile(), "/p/tiny2.profile.json", "tiny2");
    EXPECT_EQ(control_code_form(&p, 41).reply, ReplyForm::Text);
    // Code 41 states no payload, so its form falls back to hex.
    EXPECT_EQ(control_code_form(&p, 41).payload, PayloadForm::Hex);
    EXPECT_TRUE(control_code_form(&p, 42).write);
    EXPECT_EQ(control_code_form(&p, 42).payload, PayloadForm::Words);
    EXPECT_EQ(control_code_form(&p, 7).reply, ReplyForm::WriteOutcome) << "the other codes' form";
    EXPECT_EQ(snapshot_text_code(&p), 41);
    EXPECT_EQ(snapshot_time_member(&p), "at");
    EXPECT_EQ(write_outcome_code(&p), 0);
    // Three values after the first register's address, where two may go.
    EXPECT_NE(control_refusal(&p, 42, 8).find("writes at most 2 registers"), std::string::npos);
    // 6 bytes are three 16-bit words, the register address and two values, which just reaches
    // max_values. The 8 bytes above are four words, one value too many. An empty string means no
    // refusal.
    EXPECT_EQ(control_refusal(&p, 42, 6), "");

    const ValueMeaning t = value_meaning(&p, "t");
    EXPECT_EQ(t.metric, "m_celsius");
    EXPECT_EQ(t.unit, "°C");
    EXPECT_EQ(t.labels, (std::vector<std::pair<std::string, std::string>>{{"room", "1"}}));
    // The profile has no value u. The lookup still returns a meaning, with a generic metric name
    // and the group other, instead of failing.
    const ValueMeaning unknown = value_meaning(&p, "u");
    EXPECT_EQ(unknown.metric, "devhost_meter_value");
    EXPECT_EQ(unknown.group, "other");
    // The profile lists the single group g, and other is appended after it, which makes two.
    ASSERT_EQ(value_groups(&p).size(), 2u) << "the values no profile names go under \"other\"";
    EXPECT_EQ(value_groups(&p).back().key, "other");
}

// A case passes only when parsing throws ConfigError with a message that starts with the expected
// words. A text must therefore hold no other fault that the reader would report first.
TEST(DeviceProfile, ABrokenOneIsRefusedNamingTheFileTheMemberAndWhatWasExpected) {
    struct Case {
        const char* what;
        std::string text;
        const char* type;
        const char* said;  // after "<file>: "
    };
    const std::string file = "/p/tiny.profile.json";
    // Where two values share metric m, the counter and role cases give them different labels, so
    // the rule against two series of one name does not fire first. The scan read from 0 with count
    // 4 covers registers 0 to 3, so a check on register 4 lies just outside it. A count of 126 is
    // one more than the 125 registers a Modbus read request may ask for.
    const std::vector<Case> cases = {
        {"not JSON", "{", "tiny", ""},
        {"another type's", profile(), "other", "types: must list \"other\""},
        {"a member unknown", "{\"types\": [\"tiny\"], \"valeus\": {}}", "tiny",
         "valeus: is not a member devhost knows"},
        {"a form misspelt", profile(R"({"code": 41, "reply": "txt"})"), "tiny",
         "controls.codes[0].reply: must be one of \"hex\", \"text\""},
        {"a code twice", profile(R"({"code": 41, "reply": "text"}, {"code": 41})"), "tiny",
         "controls.codes[1].code: code 41 is listed twice"},
        {"a snapshot code that gives no text", profile(R"({"code": 41})"), "tiny",
         "snapshot.code: code 41 must reply \"text\""},
        {"a value in no group",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [], "values": {"t": {"group": "g", "metric": "m", "help": "h"}})"),
         "tiny", "values.t.group: must be the key of one of the profile's groups"},
        {"a setting that is not a flag",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G", "setting": "yes"}], "values": {})"),
         "tiny", "groups[0].setting: must be true or false"},
        {"a metric no scraper takes",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}],
                    "values": {"t": {"group": "g", "metric": "9m", "help": "h"}})"),
         "tiny", "values.t.metric: must be a Prometheus metric name"},
        {"a label devhost gives",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}], "values": {"t": {"group": "g",
                    "metric": "m", "labels": {"data_id": "1"}, "help": "h"}})"),
         "tiny", "values.t.labels.data_id: is the label devhost gives"},
        {"two series of one name",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}], "values": {
                    "a": {"group": "g", "metric": "m", "help": "h"},
                    "b": {"group": "g", "metric": "m", "help": "h"}})"),
         "tiny", "values.b.labels: another value has the same metric \"m\""},
        {"a counter and a gauge of one metric",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}], "values": {
                    "a": {"group": "g", "metric": "m", "help": "h", "labels": {"x": "1"}},
                    "b": {"group": "g", "metric": "m", "help": "h", "counter": true}})"),
         "tiny", "values.b.metric: \"m\" is also \"a\"'s, with another counter or help"},
        {"an energy role on a gauge",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}], "values": {"e": {"group": "g",
                    "metric": "m", "role": "energy imported", "help": "h"}})"),
         "tiny", "values.e.role: \"energy imported\" is an energy counter's"},
        {"two counters of one energy role",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}], "values": {
                    "a": {"group": "g", "metric": "m", "help": "h", "labels": {"x": "1"},
                      "role": "energy exported", "counter": true},
                    "b": {"group": "g", "metric": "m", "help": "h", "labels": {"x": "2"},
                      "role": "energy exported", "counter": true}})"),
         "tiny", "values.b.role: \"energy exported\" is also \"a\"'s"},
        {"a unit factor of 0",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [{"key": "g", "title": "G"}], "values": {"t": {"group": "g",
                    "metric": "m", "to_base": 0, "help": "h"}})"),
         "tiny", "values.t.to_base: must be a number above 0"},
        {"a scan check of a register not read",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [], "values": {}, "scan": {"reads": [{"start": 0, "count": 4}],
                    "checks": [{"name": "v", "register": 4, "low": 1, "high": 2}]})"),
         "tiny", "scan.checks[0].register: must lie in one of scan.reads"},
        {"a scan read past a request's registers",
         profile(R"({"code": 41, "reply": "text"})",
                 R"("groups": [], "values": {}, "scan": {"reads": [{"start": 0, "count": 126}],
                    "checks": []})"),
         "tiny", "scan.reads[0].count: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The result is dropped because the exception is what is tested. An exception of
            // another type would pass the handler below and end the test, leaving the later cases
            // unrun.
            parse_device_profile(c.text, file, c.type);
            // Reached only when nothing was thrown. It records the failure without returning, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            // rfind from position 0 can match only at the start, so the message may go on after
            // the expected words. Where said is empty, as for the text that is not JSON, only the
            // file name and the colon are checked.
            EXPECT_EQ(std::string(e.what()).rfind(file + ": " + c.said, 0), 0u) << e.what();
        }
    }
}

// A missing profile is an ordinary answer, a null pointer, while a file that is there but wrong
// throws.
TEST(ProfileShelf, APlugInWithoutOneHasNoneAndABrokenOneIsRefused) {
    TempWorkDir work;
    ProfileShelf shelf(work.path().string());
    EXPECT_EQ(shelf.of("tiny"), nullptr);
    // The lookups accept the null pointer the shelf returns. Code 41, which replies as text under
    // the profile above, is hex here because nothing describes it.
    EXPECT_EQ(control_code_form(nullptr, 41).reply, ReplyForm::Hex);
    EXPECT_EQ(snapshot_text_code(nullptr), 0);

    // The file is written after the shelf was built, so the shelf has to read it when asked and
    // not at construction. The type is a new one, so the answer already given for tiny plays no
    // part.
    work.write("bent.profile.json", "{\"types\": [\"bent\"], \"snapshot\": {}}");
    // EXPECT_THROW checks only the exception's type. The inner try compares the whole message and
    // then throws it on, since otherwise the macro would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                shelf.of("bent");
            } catch (const ConfigError& e) {
                EXPECT_EQ(std::string(e.what()),
                          shelf.path_of("bent") +
                              ": snapshot.code: is missing: the code that gives the snapshot as "
                              "text");
                throw;
            }
        },
        ConfigError);
}

}  // namespace
}  // namespace devhost
