// The configuration's "mqtt" member: what it defaults to and the password,
// which no message may ever hold (the members it refuses are in refusals/).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdlib.h>

#include <string>

#include <mosquitto.h>

#include "devhost/settings/controller_config.h"
#include "devhost/settings/mqtt_utf8.h"
#include "tests/support/temp_work_dir.h"

namespace {

// A text that occurs in no path, member name or message, so finding it in an error can only mean
// that the password was put there.
const char* const kPassword = "Zq9-secret-Xw";

class MqttConfigTest : public ::testing::Test {
protected:
    // The path is only named, no file is written there: parse() hands over the text itself, and
    // the path tells the reader which directory relative paths start from.
    std::string file() const { return work.path().string() + "/controller.json"; }

    // The argument is pasted in as raw JSON, so a test can give an object or the bare word null.
    // The one device is there to make the rest of the configuration complete.
    devhost::ControllerConfig parse(const std::string& mqtt) const {
        return devhost::parse_controller_config(
            R"({"mqtt": )" + mqtt +
                R"(, "devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}}]})",
            file(), "/plugins");
    }

    // Gives the message of the refusal, or "(read)" when the password was taken, a text that none
    // of the expected messages is part of.
    std::string password_error(const devhost::MqttConfig& c) const {
        try {
            devhost::read_mqtt_password(c);
        } catch (const devhost::ConfigError& e) {
            return e.what();
        }
        return "(read)";
    }

    TempWorkDir work;
};

// A null member counts as no MQTT at all, while an object with nothing but a host gets every
// default checked here. File paths come out absolute: a relative one is joined to the
// configuration's directory, one that starts with a slash stays as written.
TEST_F(MqttConfigTest, DefaultsAndPathsFromTheConfigurationsDirectory) {
    EXPECT_FALSE(parse("null").mqtt);
    // The settings are copied out of the parsed configuration, which is gone at the end of this
    // statement.
    const auto c = *parse(R"({"host": "broker.local"})").mqtt;
    EXPECT_EQ(c.host, "broker.local");
    EXPECT_EQ(c.port, 1883);
    EXPECT_EQ(c.client_id, "devhost");
    EXPECT_EQ(c.topic_prefix, "devhost");
    EXPECT_EQ(c.qos, 1);
    EXPECT_EQ(c.keep_alive_seconds, 60);
    EXPECT_FALSE(c.tls);
    EXPECT_FALSE(c.control);
    EXPECT_EQ(c.outbox, work.path().string() + "/devhost-outbox.sqlite");
    EXPECT_EQ(c.outbox_max_rows, 10000);
    EXPECT_EQ(c.health_seconds, 60);

    const auto t =
        *parse(R"({"host": "b", "tls": {"ca_file": "certs/ca.pem", "cert_file": "/etc/c.pem",
                                "key_file": "k.pem"}, "outbox": "var/box.db", "control": true})")
             .mqtt;
    EXPECT_EQ(t.port, 8883) << "the TLS port unless one is given";
    EXPECT_EQ(t.tls->ca_file, work.path().string() + "/certs/ca.pem");
    EXPECT_EQ(t.tls->cert_file, "/etc/c.pem");
    EXPECT_EQ(t.tls->key_file, work.path().string() + "/k.pem");
    EXPECT_FALSE(t.tls->insecure);
    EXPECT_EQ(t.outbox, work.path().string() + "/var/box.db");
    EXPECT_TRUE(t.control);
}

// The parsed settings hold where the password is, not the password: c and e are parsed once, and
// each later read_mqtt_password() sees the file or variable as it is at that moment. The cases
// depend on this, as they change both between reads.
TEST_F(MqttConfigTest, ThePasswordComesFromItsFileOrVariableAndNoMessageHoldsIt) {
    work.write("secret", std::string(kPassword) + "\n");
    auto c = *parse(R"({"host": "b", "username": "u", "password_file": "secret"})").mqtt;
    EXPECT_EQ(devhost::read_mqtt_password(c), kPassword) << "one trailing line break is dropped";
    EXPECT_EQ(parse(R"({"host": "b", "username": "u"})").mqtt->password_file, "");
    // A user name with no source for a password is allowed and reads as an empty one. A source
    // that is named but yields nothing is refused, as the cases below show.
    EXPECT_EQ(devhost::read_mqtt_password(*parse(R"({"host": "b", "username": "u"})").mqtt), "");

    ::setenv("YD_TEST_MQTT_PASSWORD", kPassword, 1);
    const auto e =
        *parse(R"({"host": "b", "username": "u", "password_env": "YD_TEST_MQTT_PASSWORD"})").mqtt;
    EXPECT_EQ(devhost::read_mqtt_password(e), kPassword);

    // In the first case the content is a lone line break, which is dropped and leaves nothing. The
    // NUL is added as a string of length one, because a plain C string would end at it and the
    // case would test an ordinary password.
    const struct {
        const char* name;
        std::string content;  // of the file, or of the variable
        const char* message;
    } cases[] = {
        {"empty file", "\n", "mqtt.password_file: "},
        {"NUL in the file", std::string(kPassword) + std::string(1, '\0') + "x",
         "holds a NUL byte"},
        {"empty variable", "",
         "mqtt.password_env: the environment variable YD_TEST_MQTT_PASSWORD holds no password"},
    };
    for (const auto& k : cases) {
        devhost::MqttConfig m = c;
        // The case's name decides where its content goes: "variable" in it selects the environment
        // and the settings e, anything else rewrites the file and keeps c.
        if (std::string(k.name).find("variable") != std::string::npos) {
            ::setenv("YD_TEST_MQTT_PASSWORD", k.content.c_str(), 1);
            m = e;
        } else {
            work.write("secret", k.content);
        }
        const std::string error = password_error(m);
        EXPECT_NE(error.find(k.message), std::string::npos) << k.name << ": " << error;
        // This matters most for the file with the NUL, whose content does start with the password.
        EXPECT_EQ(error.find(kPassword), std::string::npos) << k.name << ": " << error;
    }
    ::unsetenv("YD_TEST_MQTT_PASSWORD");
    // An unset variable has a message of its own, apart from one that is set but empty.
    EXPECT_NE(password_error(e).find("mqtt.password_env: the environment variable "
                                     "YD_TEST_MQTT_PASSWORD is not set"),
              std::string::npos);
    // Removing the file gives the missing-file case and also frees the name, since mkfifo fails on
    // a path that exists.
    std::filesystem::remove(work.path() / "secret");
    EXPECT_NE(password_error(c).find("mqtt.password_file: cannot read " + work.path().string() +
                                     "/secret: No such file"),
              std::string::npos)
        << password_error(c);
    // A FIFO would keep the start waiting for a writer.
    ASSERT_EQ(::mkfifo((work.path() / "secret").c_str(), 0600), 0);
    EXPECT_NE(password_error(c).find("mqtt.password_file: cannot read " + work.path().string() +
                                     "/secret: it is a FIFO, not a regular file"),
              std::string::npos)
        << password_error(c);
}

}  // namespace

namespace {

// The topic prefix and the user name are checked as libmosquitto checks
// them when devhost runs; the two must agree on every kind of text.
TEST(MqttUtf8, AgreesWithLibmosquitto) {
    // The elements are std::string and not C strings so that the one with a NUL keeps its full
    // length of four.
    const std::string cases[] = {
        "site1/devhost",
        "站点/电表",
        "\xF0\x9F\x94\x8C",  // U+1F50C, four bytes
        "\xFF",
        "a\xC3",                  // cut short
        "\xC0\xAF",               // over-long '/'
        "\xE0\x80\xAF",           // over-long, three bytes
        "\xED\xA0\x80",           // a surrogate
        "\xF4\x90\x80\x80",       // past U+10FFFF
        "\x80",                   // a continuation alone
        "tab\there",              // a C0 control
        "del\x7F",                // DEL
        "c1\xC2\x85",             // U+0085, a C1 control
        "\xEF\xB7\x90",           // U+FDD0, a noncharacter
        "\xEF\xBF\xBE",           // U+FFFE
        "\xF0\x9F\xBF\xBF",       // U+1FFFF
        std::string("nul\0", 4),  // U+0000
        "",
    };
    // No verdict is written down for a text, only that both give the same one. A libmosquitto with
    // other rules would therefore fail here and show which text they part on.
    for (const std::string& text : cases) {
        const bool ours = devhost::valid_mqtt_utf8(text);
        const bool theirs =
            mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
        EXPECT_EQ(ours, theirs) << "\"" << text << "\"";
    }
}

}  // namespace
