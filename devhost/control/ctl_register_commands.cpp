/*
 * Carries out the read, write and trace commands, which reach a device's registers or frames
 * without a control code. request_of checks the words and builds the JSON request, ctl_exchange
 * carries it, and ctl_register_command prints the reply and picks the exit status. The words are
 * found by position: socket, verb, DATA_ID, then what the verb takes. A caller must therefore
 * supply at least the socket and the verb.
 */
#include "devhost/control/ctl_register_commands.h"

#include <cstdio>

#include <json/value.h>

#include "devhost/control/control_requests.h"
#include "devhost/control/ctl_client.h"

namespace devhost {

namespace {

const char kRegisterUsage[] =
    "usage:\n"
    "  devhost ctl SOCKET read DATA_ID REGISTER COUNT [--input]\n"
    "  devhost ctl SOCKET write DATA_ID REGISTER VALUE...\n"
    "  devhost ctl SOCKET trace DATA_ID on [SECONDS] | off\n"
    "read: holding registers (function 03), or input registers (04) with --input;\n"
    "write: one value with function 06, more with 16; both through the device's\n"
    "link between two exchanges, not through its plug-in;\n"
    "trace: the device's frames to the event log, until it ends by itself after\n"
    "SECONDS, 1 to 86400 (default 600), and the event log says trace_ended\n";

// The request the words make, or null after saying on `err` what is wrong.
Json::Value request_of(const std::vector<std::string>& args, bool input, std::ostream& err) {
    const std::string& verb = args[1];
    // Prints the reason with the usage and returns a null value, which ctl_register_command turns
    // into exit status 2 without contacting the controller.
    const auto bad = [&](const std::string& why) {
        err << "devhost ctl: " << verb << ": " << why << "\n" << kRegisterUsage;
        return Json::Value();
    };
    // The i-th word as the number `what`; false with the reason in `why`.
    std::string why;
    // An index past the end is reported as a missing number, so callers need not check the word
    // count first. `why` is shared by all calls and is empty after a good one.
    const auto number = [&](std::size_t i, const char* what, long long low, long long high,
                            long long& out) {
        why = i < args.size() ? number_word_mistake(args[i], what, low, high, out)
                              : missing_number(what, low, high);
        return why.empty();
    };
    long long data_id = 0;
    if (!number(2, "DATA_ID", 0, 4294967295LL, data_id)) return bad(why);
    if (input && verb != "read") return bad("--input goes with read only");
    Json::Value r;
    r["op"] = verb;
    r["data_id"] = static_cast<Json::UInt>(data_id);
    if (verb == "trace") {
        // "on" may be followed by SECONDS, so five words are allowed; anything else stops at four.
        // In "S trace 7 off 60" the limit is 4 and the word named as too many is 60.
        const std::size_t most = args.size() > 3 && args[3] == "on" ? 5 : 4;
        if (args.size() > most) {
            return bad(one_word_too_many(args[most], "trace takes DATA_ID on [SECONDS] or off"));
        }
        if (args.size() < 4 || (args[3] != "on" && args[3] != "off")) {
            return bad("takes on or off");
        }
        r["on"] = args[3] == "on";
        // Without SECONDS the member is left out of the request, so the controller settles the
        // duration.
        if (args.size() > 4 && args[3] == "on") {
            long long seconds = 0;
            if (!number(4, "SECONDS", 1, 86400, seconds)) return bad(why);
            r["seconds"] = static_cast<Json::UInt>(seconds);
        }
        return r;
    }
    if (verb == "read" && args.size() > 5) {
        return bad(one_word_too_many(args[5], "read takes DATA_ID REGISTER COUNT"));
    }
    // Four words come before the values, and 123 registers are the most Modbus function 16 writes
    // at once. With 128 words, args[127] is the 124th value and the one named.
    if (verb == "write" && args.size() > 4 + 123) {
        return bad(one_word_too_many(args[4 + 123], "write takes 1 to 123 values"));
    }
    long long reg = 0;
    if (!number(3, "REGISTER", 0, 65535, reg)) return bad(why);
    r["register"] = static_cast<Json::UInt>(reg);
    if (verb == "read") {
        long long count = 0;
        if (!number(4, "COUNT", 1, 125, count)) return bad(why);
        r["count"] = static_cast<Json::UInt>(count);
        if (input) r["input"] = true;
        return r;
    }
    if (args.size() < 5 || args.size() > 4 + 123) return bad("takes 1 to 123 values");
    Json::Value values(Json::arrayValue);
    for (std::size_t i = 4; i < args.size(); ++i) {
        long long v = 0;
        if (!number(i, "VALUE", 0, 65535, v)) return bad(why);
        values.append(static_cast<Json::UInt>(v));
    }
    r["values"] = values;
    return r;
}

std::string hex_word(unsigned w) {
    // "0x", four digits and the terminating zero take 7 of the 8 bytes; the mask keeps the number
    // to four digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", w & 0xFFFFU);
    return buf;
}

}  // namespace

bool is_register_command(const std::string& verb) {
    return verb == "read" || verb == "write" || verb == "trace";
}

int ctl_register_command(const std::vector<std::string>& args, bool input, std::ostream& out,
                         std::ostream& err) {
    const Json::Value request = request_of(args, input, err);
    if (request.isNull()) return 2;
    Json::Value reply;
    try {
        reply = ctl_exchange(args[0], request, kCtlReplyWait);
    } catch (const CtlError& e) {
        err << "devhost ctl: " << e.what() << "\n";
        return 1;
    }
    if (!reply["ok"].asBool()) {
        err << "devhost ctl: " << reply["error"].asString() << "\n";
        // Only a reply with an outcome tells how the device's link fared: 4 when the meter
        // answered with an exception, 5 for any other outcome. Without one, the request itself
        // failed and the status is 1.
        if (!reply.isMember("outcome")) return 1;
        return reply["outcome"] == "exception" ? 4 : 5;
    }
    if (request["op"] == "trace") {
        out << "trace of data id " << reply["data_id"].asUInt() << ": "
            << (reply["traced"].asBool()
                    ? "on for " + std::to_string(reply["seconds"].asInt64()) + " s"
                    : "off")
            << "\n";
        return 0;
    }
    const unsigned first = reply["register"].asUInt();
    if (request["op"] == "read") {
        const Json::Value& values = reply["values"];
        for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
            // The values come in register order from the first, so with first 100 the second value
            // is register 101.
            out << "register " << first + i << ": " << values[i].asUInt() << " ("
                << hex_word(values[i].asUInt()) << ")\n";
        }
        return 0;
    }
    // Function 06 echoes the value written, function 16 the number of registers. Writing 500 alone
    // shows "the value 500 (0x01f4)"; writing three values shows "the count 3 (0x0003)".
    const unsigned echo = reply["echo"][0].asUInt();
    out << "written from register " << first << "; the meter echoed "
        << (request["values"].size() == 1 ? "the value " : "the count ") << echo << " ("
        << hex_word(echo) << ")\n";
    return 0;
}

}  // namespace devhost
