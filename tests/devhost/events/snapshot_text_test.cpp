// The snapshot's text in the event log and on MQTT, made of the plug-in's
// own text without parsing it: byte for byte what parsing it and writing
// it again gives, and a plug-in text of any other shape parsed after all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

// The plug-in writes its snapshot with jsoncpp's FastWriter, which is
// deprecated in favour of builders whose output differs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/writer.h>

#include "devhost/format/json_text.h"
#include "devhost/events/event_log.h"
#include "devhost/events/snapshot_text.h"

namespace {

std::string fast_writer_text(const Json::Value& v) {
    Json::FastWriter writer;
    return writer.write(v);
}
#pragma GCC diagnostic pop

// What devhost wrote before: the text parsed, then written again.
std::string parsed_and_rewritten(const std::string& text, bool& parsed) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    parsed = reader->parse(text.data(), text.data() + text.size(), &v, &errors) && v.isObject();
    return parsed ? devhost::json_text(v) : "";
}

// The members a snapshot's writer meets: names and texts beyond ASCII (the
// meter's names, beyond the first plane too), escapes, every kind of number.
Json::Value varied_snapshot() {
    Json::Value v;
    v["A相电压"] = 220.1199951171875;
    v["频率"] = 50.00023343;
    v["正向有功电能"] = 1310.72;
    v["PT"] = 100;
    v["CT"] = 40.0;
    v["negative"] = -1.6;
    v["tiny"] = 1e-300;
    v["large"] = 1.2345678901234567e307;
    v["not a number"] = std::nan("");
    v["int64"] = Json::Int64(std::numeric_limits<Json::Int64>::min());
    v["uint64"] = Json::UInt64(std::numeric_limits<Json::UInt64>::max());
    v["zero"] = -0.0;
    v["flag"] = true;
    v["none"] = Json::Value();
    v["text"] = "quote \" backslash \\ slash / tab \t line \n bell \x07 del \x7f é 😀";
    v["time"] = "2026-12-18 09:30:00";
    v["empty"] = Json::objectValue;
    v["list"][0] = 1;
    v["list"][1]["inner"] = Json::arrayValue;
    v["list"][2] = "相";
    return v;
}

TEST(SnapshotText, ThePlugInsTextBecomesWhatParsingAndWritingItAgainGave) {
    for (const Json::Value& v : {varied_snapshot(), Json::Value(Json::objectValue)}) {
        const std::string text = fast_writer_text(v);
        bool parsed = false;
        const std::string expected = parsed_and_rewritten(text, parsed);
        ASSERT_TRUE(parsed) << text;
        std::string out;
        ASSERT_TRUE(devhost::rewrite_compact_snapshot(text.data(), text.size(), out)) << text;
        EXPECT_EQ(out, expected) << text;
    }
}

TEST(SnapshotText, TextsOfAnyOtherShapeAreParsedOrRefused) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"spaces between tokens", R"({"a": 1, "b": [1, 2]})"},
        {"indented", "{\n   \"a\" : 1\n}\n"},
        {"two line feeds", "{\"a\":1}\n\n"},
        {"two objects", R"({"a":1}{"b":2})"},
        {"members after the object", R"({"a":1},"event":"x")"},
        {"an array", "[1,2]"},
        {"a number", "12"},
        {"a raw line feed in a text", "{\"a\":\"x\ny\"}"},
        {"an escape jsoncpp writes shorter", R"({"a":"\u0009"})"},
        {"an escape of ASCII", R"({"a":"\u0041"})"},
        {"an upper-case escape", R"({"a":"\u001F"})"},
        {"an escaped slash", R"({"a":"\/"})"},
        {"half a surrogate pair", R"({"a":"\ud83d"})"},
        {"the second half alone", R"({"a":"\ude00x"})"},
        {"a misspelt word", R"({"a":tru})"},
        {"a leading zero", R"({"a":01})"},
        {"a bare fraction", R"({"a":1.})"},
        {"cut short", R"({"a":1)"},
        {"a name that is no text", R"({a:1})"},
        {"a comment", R"({"a":1/* x */})"},
        {"the largest number", R"({"a":1.7976931348623157e+308})"},
        {"an infinity as jsoncpp writes it", R"({"a":1e+9999})"},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        std::string out = "unchanged";
        EXPECT_FALSE(devhost::rewrite_compact_snapshot(c.text.data(), c.text.size(), out))
            << c.name << ": " << out;
        bool parsed = false;
        const std::string expected = parsed_and_rewritten(c.text, parsed);
        std::string error;
        EXPECT_EQ(devhost::snapshot_json_text(c.text.data(), c.text.size(), out, error), parsed)
            << c.name;
        if (parsed) {
            EXPECT_EQ(out, expected) << c.name;
        } else {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

// The line made around the text is the line once made of the parsed
// snapshot, member for member and byte for byte.
TEST(SnapshotText, TheEventLineIsTheOneMadeOfTheParsedSnapshot) {
    const std::string text = fast_writer_text(varied_snapshot());
    std::string json;
    std::string error;
    ASSERT_TRUE(devhost::snapshot_json_text(text.data(), text.size(), json, error)) << error;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        devhost::EventLog events(file);
        events.write_snapshot(4294967295U, json);
    }
    std::rewind(file);
    char buffer[8192] = {};
    const std::string line(buffer, std::fread(buffer, 1, sizeof buffer - 1, file));
    std::fclose(file);

    Json::Value old;
    const std::size_t time_at = line.rfind("\"time\":\"") + 8;
    old["time"] = line.substr(time_at, line.find('"', time_at) - time_at);
    old["data_id"] = 4294967295U;
    old["event"] = "snapshot";
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &old["snapshot"], &errors));
    EXPECT_EQ(line, devhost::json_text(old) + "\n");
}

}  // namespace
