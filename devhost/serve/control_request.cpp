/*
 * Turns the JSON text of a control request into a checked ControlRequest, or into a sentence
 * saying why it was refused, and writes a request back as JSON. Text goes through
 * read_request_object, which bounds its size and parses it, and then control_request_of, which
 * reads the members. The helpers between them report a bad member by throwing Refusal;
 * control_request_of catches it and puts the message in ParsedControl::error. The door decides
 * which member names are accepted and whether the device is named in the request.
 */
#include "devhost/serve/control_request.h"

#include <limits>
#include <set>
#include <utility>

#include "devhost/format/hex_text.h"
#include "devhost/format/strict_json.h"

namespace devhost {

namespace {

// A request is an object of scalars and one array; anything nested deeper
// is refused before it can run the parser's stack deep.
constexpr unsigned kMaxNesting = 8;
// Counted in bytes, not characters: an id of 100 two-byte UTF-8 letters is 200 bytes and is
// refused.
constexpr std::size_t kMaxIdBytes = 128;

// A request that cannot be served; the message tells the client why.
struct Refusal {
    std::string message;
};

// {"text": null, "hex": "0a"} therefore carries one payload form, not two. `object` must be a JSON
// object, which read_request_object has settled for text, since isMember throws on a string or a
// number.
bool given(const Json::Value& object, const char* name) {
    return object.isMember(name) && !object[name].isNull();
}

// A missing or null member is refused as well, since null is no int64; for an optional member the
// caller asks given() first. The result lies between `low` and `high`, which keeps the callers'
// narrowing casts lossless.
std::int64_t integer(const Json::Value& object, const char* name, std::int64_t low,
                     std::int64_t high) {
    if (std::string why = integer_refusal(object, name, low, high); !why.empty())
        throw Refusal{std::move(why)};
    return object[name].asInt64();
}

// The one of two names for a member that was given; a refusal for both.
const char* one_of(const Json::Value& object, const char* name, const char* alias) {
    if (given(object, name) && given(object, alias)) {
        throw Refusal{std::string("give \"") + name + "\" or \"" + alias +
                      "\" (the same member), not both"};
    }
    // With neither given this is `name`, and the caller's own given() then finds it absent.
    return given(object, alias) ? alias : name;
}

void check_payload_size(std::size_t bytes) {
    // The limit itself passes: 8192 words make 16384 bytes and are taken, 8193 make 16386 and are
    // refused.
    if (bytes > kMaxControlPayload) {
        throw Refusal{"the payload is " + std::to_string(bytes) + " bytes; at most " +
                      std::to_string(kMaxControlPayload) + " are taken"};
    }
}

// Unknown names are refused rather than ignored, so that a misspelt "word" cannot send its code
// with an empty payload. Only the names count: "wait" on MQTT is refused even when its value is
// null or false.
void only_members(const Json::Value& object, ControlDoor door) {
    const bool socket = door == ControlDoor::Socket;
    const std::set<std::string> own =
        socket ? std::set<std::string>{"op", "data_id", "wait"} : std::set<std::string>{"id"};
    static const std::set<std::string> common = {"code", "words",          "payload", "text",
                                                 "hex",  "reply_capacity", "out_len"};
    for (const auto& name : object.getMemberNames()) {
        if (common.count(name) != 0 || own.count(name) != 0) continue;
        // The name is the client's own text, so the message repeats at most 64 bytes of it.
        throw Refusal{"\"" + name.substr(0, 64) + "\" is not a member of a control request (" +
                      (socket ? "op, data_id, " : "id, ") +
                      "code, words or payload, text, hex, reply_capacity or out_len" +
                      (socket ? ", wait)" : ")")};
    }
}

// Words go to the device as it reads them: low byte first.
std::vector<unsigned char> payload_of(const Json::Value& object) {
    const char* words = one_of(object, "words", "payload");
    // Each bool adds 0 or 1. No form at all is allowed and gives an empty payload.
    const int forms = given(object, words) + given(object, "text") + given(object, "hex");
    if (forms > 1) throw Refusal{"give at most one of \"words\", \"text\" and \"hex\""};
    std::vector<unsigned char> out;
    if (given(object, words)) {
        const Json::Value& list = object[words];
        const std::string wrong = std::string("\"") + words +
                                  "\" must be an array of register words, integers from 0 to "
                                  "65535";
        if (!list.isArray()) throw Refusal{wrong};
        // Before the reserve, so that an oversized list costs no memory here.
        check_payload_size(std::size_t{list.size()} * 2);
        out.reserve(std::size_t{list.size()} * 2);
        for (const auto& w : list) {
            // The type is tested first: asInt64 would throw on a string and cut 1.5 down to 1.
            if (!w.isInt64() || w.asInt64() < 0 || w.asInt64() > 65535) throw Refusal{wrong};
            const auto value = static_cast<std::uint16_t>(w.asInt64());
            // 500 is 0x01F4 and goes out as F4 01.
            out.push_back(static_cast<unsigned char>(value & 0xFF));
            out.push_back(static_cast<unsigned char>(value >> 8));
        }
    } else if (given(object, "text")) {
        if (!object["text"].isString()) throw Refusal{"\"text\" must be a string"};
        const std::string text = object["text"].asString();
        check_payload_size(text.size());
        out.assign(text.begin(), text.end());
    } else if (given(object, "hex")) {
        const std::string wrong = "\"hex\" must be a string of hex digits, two for each byte";
        if (!object["hex"].isString()) throw Refusal{wrong};
        const std::string digits = object["hex"].asString();
        // Bounded before a byte is decoded.
        check_payload_size(digits.size() / 2);
        if (!from_hex(digits, out)) throw Refusal{wrong};
    }
    return out;
}

ControlRequest request_of(const Json::Value& object, ControlDoor door) {
    // Names before values: a request with both an unknown member and a bad value is refused for
    // the member.
    only_members(object, door);
    ControlRequest r;
    if (door == ControlDoor::Socket) {
        if (object["op"] != "control") throw Refusal{"\"op\" must be \"control\""};
        r.data_id = static_cast<std::uint32_t>(
            integer(object, "data_id", 0, std::numeric_limits<std::uint32_t>::max()));
    }
    r.code = static_cast<int>(integer(object, "code", std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()));
    r.payload = payload_of(object);
    const char* capacity = one_of(object, "reply_capacity", "out_len");
    if (given(object, capacity)) {
        // 0 is accepted; when the member is absent the full kMaxControlReply stays.
        r.reply_capacity = static_cast<int>(integer(object, capacity, 0, kMaxControlReply));
    }
    if (given(object, "wait")) {
        if (!object["wait"].isBool()) throw Refusal{"\"wait\" must be true or false"};
        r.wait = object["wait"].asBool();
    }
    return r;
}

}  // namespace

std::optional<Json::Value> read_request_object(std::string_view text, std::string& error) {
    // Before the parser, so that its work is bounded by the size limit.
    if (text.size() > kMaxControlRequestBytes) {
        error = "the request is larger than " + std::to_string(kMaxControlRequestBytes) + " bytes";
        return std::nullopt;
    }
    StrictJsonOptions options;
    options.max_depth = kMaxNesting;
    Json::Value v;
    StrictJsonError e;
    if (text.empty()) {
        error = "the request is not valid JSON: it is empty";
        return std::nullopt;
    }
    if (!read_strict_json(text, options, v, e)) {
        error = e.member.empty()
                    ? "the request is " + e.message
                    : "the request is not valid JSON: \"" + e.member + "\" " + e.message;
        return std::nullopt;
    }
    if (!v.isObject()) {
        error = "the request must be a JSON object";
        return std::nullopt;
    }
    return v;
}

ParsedControl control_request_of(const Json::Value& object, ControlDoor door) {
    ParsedControl parsed;
    // Read ahead of the other members, so that a request refused for one of those still has its id
    // for the reply. An id that is itself unusable ends the reading here and leaves parsed.id
    // null.
    if (door == ControlDoor::Mqtt && given(object, "id")) {
        const Json::Value& id = object["id"];
        if (!(id.isString() && id.asString().size() <= kMaxIdBytes) && !id.isInt64()) {
            parsed.error = "\"id\" must be a string of up to " + std::to_string(kMaxIdBytes) +
                           " bytes or an integer";
            return parsed;
        }
        parsed.id = id;
    }
    try {
        parsed.request = request_of(object, door);
        parsed.request->id = parsed.id;
    } catch (const Refusal& r) {
        parsed.error = r.message;
    }
    return parsed;
}

ParsedControl parse_control_request(std::string_view text, ControlDoor door) {
    ParsedControl parsed;
    const std::optional<Json::Value> object = read_request_object(text, parsed.error);
    // read_request_object has already put the reason in parsed.error.
    if (!object) return parsed;
    return control_request_of(*object, door);
}

std::string integer_refusal(const Json::Value& object, const char* name, std::int64_t low,
                            std::int64_t high) {
    // On a const object, operator[] gives null for a missing member and adds nothing, so a missing
    // member gets the same message as a wrong one.
    const Json::Value& v = object[name];
    // isInt64, not isIntegral: 2^64 - 1 is integral and no int64.
    if (v.isInt64() && v.asInt64() >= low && v.asInt64() <= high) return {};
    return std::string("\"") + name + "\" must be an integer from " + std::to_string(low) + " to " +
           std::to_string(high);
}

// Leaves out what request_of fills in by itself: an empty payload, the full reply capacity, no
// wait. Words [10, 500] come out as the hex of the bytes 0A 00 F4 01. The id is not written,
// because the socket door refuses that member.
Json::Value control_request_json(const ControlRequest& request) {
    Json::Value v;
    v["op"] = "control";
    v["data_id"] = request.data_id;
    v["code"] = request.code;
    if (!request.payload.empty()) v["hex"] = hex(request.payload.data(), request.payload.size());
    if (request.reply_capacity != kMaxControlReply) v["reply_capacity"] = request.reply_capacity;
    if (request.wait) v["wait"] = true;
    return v;
}

}  // namespace devhost
