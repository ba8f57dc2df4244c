#include "devhost/mqtt/mqtt_control.h"

#include <cstring>
#include <memory>
#include <set>

#include "devhost/format/strict_json.h"
#include "devhost/mqtt/mqtt_messages.h"
#include "devhost/format/hex_text.h"
#include "devhost/profile/control_codes.h"

namespace devhost {

namespace {

constexpr std::size_t kMaxIdBytes = 128;
constexpr int kMaxControlNesting = 8;

bool decimal_uint32(const std::string& s, std::uint32_t& out) {
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

ParsedControl refuse(Json::Value id, std::string error) {
    ParsedControl p;
    p.id = std::move(id);
    p.error = std::move(error);
    return p;
}

}  // namespace

std::optional<std::uint32_t> control_topic_data_id(const std::string& prefix,
                                                   const std::string& topic) {
    const std::string head = prefix + "/";
    const std::string tail = "/control";
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    if (!decimal_uint32(topic.substr(head.size(), topic.size() - head.size() - tail.size()), id)) {
        return std::nullopt;
    }
    return id;
}

ParsedControl parse_control_request(const void* data, std::size_t size) {
    if (size > kMaxControlRequestBytes) {
        return refuse(Json::Value(), "the request is larger than " +
                                         std::to_string(kMaxControlRequestBytes) + " bytes");
    }
    StrictJsonOptions options;
    // A request is an object of scalars and one array; anything nested
    // deeper is refused before it can run the parser's stack deep.
    options.max_depth = kMaxControlNesting;
    Json::Value root;
    StrictJsonError error;
    if (size == 0) return refuse(Json::Value(), "the request is not valid JSON");
    if (!read_strict_json(std::string_view(static_cast<const char*>(data), size), options, root,
                          error)) {
        return refuse(Json::Value(), error.member.empty()
                                         ? "the request is " + error.message
                                         : "the request is not valid JSON: \"" + error.member +
                                               "\" " + error.message);
    }
    if (!root.isObject()) return refuse(Json::Value(), "the request must be a JSON object");

    Json::Value id;
    if (root.isMember("id")) {
        const Json::Value& given = root["id"];
        const bool short_text = given.isString() && given.asString().size() <= kMaxIdBytes;
        if (short_text || given.isIntegral()) {
            id = given;
        } else if (!given.isNull()) {
            return refuse(Json::Value(),
                          "\"id\" must be a string of up to 128 bytes or an integer");
        }
    }
    static const std::set<std::string> known = {"id", "code", "payload", "text", "out_len"};
    for (const auto& name : root.getMemberNames()) {
        if (known.count(name) == 0) {
            return refuse(id, "\"" + name.substr(0, 64) +
                                  "\" is not a member of a control request (id, code, payload, "
                                  "text, out_len)");
        }
    }

    ControlRequest r;
    r.id = id;
    const Json::Value& code = root["code"];
    if (!code.isInt64() || code.asLargestInt() < INT32_MIN || code.asLargestInt() > INT32_MAX) {
        return refuse(id, "\"code\" must be an integer");
    }
    r.code = code.asInt();

    const bool words = root.isMember("payload") && !root["payload"].isNull();
    const bool chars = root.isMember("text") && !root["text"].isNull();
    if (words && chars) return refuse(id, "give \"payload\" or \"text\", not both");
    if (words) {
        const Json::Value& p = root["payload"];
        if (!p.isArray() || p.size() > kMaxControlWords) {
            return refuse(id, "\"payload\" must be an array of up to " +
                                  std::to_string(kMaxControlWords) + " register words");
        }
        r.payload.reserve(p.size() * 2);
        for (const auto& w : p) {
            if (!w.isInt64() || w.asLargestInt() < 0 || w.asLargestInt() > 65535) {
                return refuse(id, "\"payload\" must hold register words: integers from 0 to 65535");
            }
            const auto v = static_cast<std::uint16_t>(w.asUInt());
            // Words go to the device as it reads them: low byte first.
            r.payload.push_back(static_cast<unsigned char>(v & 0xFF));
            r.payload.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    if (chars) {
        const Json::Value& t = root["text"];
        if (!t.isString() || t.asString().size() > kMaxControlTextBytes) {
            return refuse(id, "\"text\" must be a string of up to " +
                                  std::to_string(kMaxControlTextBytes) + " bytes");
        }
        const std::string s = t.asString();
        r.payload.assign(s.begin(), s.end());
    }
    if (root.isMember("out_len") && !root["out_len"].isNull()) {
        const Json::Value& o = root["out_len"];
        if (!o.isInt64() || o.asLargestInt() < 0 || o.asLargestInt() > kMaxControlReplyBytes) {
            return refuse(id, "\"out_len\" must be an integer from 0 to " +
                                  std::to_string(kMaxControlReplyBytes));
        }
        r.out_len = o.asInt();
    }
    ParsedControl parsed;
    parsed.id = id;
    parsed.request = std::move(r);
    return parsed;
}

std::string control_reply_payload(const ControlRequest& request, const ControlReply& reply) {
    Json::Value r;
    r["id"] = request.id;
    r["code"] = request.code;
    r["result"] = reply.result;
    r["out_used"] = reply.out_used;
    if (!reply.error.empty()) r["error"] = reply.error;
    // As the control socket says it: a refused or unanswered write is not
    // a device's error, and the device's result does not show it.
    if (reply.failed_exchange) {
        r["link_error"] = reply.failed_exchange->error;
        if (reply.failed_exchange->exception != 0)
            r["exception"] = reply.failed_exchange->exception;
    }
    const auto& bytes = reply.reply;
    switch (control_code_form(reply.profile.get(), request.code).reply) {
        case ReplyForm::Text:
            r["reply"] = std::string(bytes.begin(), bytes.end());
            break;
        case ReplyForm::Hex:
            r["reply"] = hex(bytes.data(), bytes.size());
            break;
        case ReplyForm::WriteOutcome:
            if (bytes.size() >= sizeof(std::int32_t)) {
                std::int32_t outcome = 0;
                std::memcpy(&outcome, bytes.data(), sizeof outcome);
                r["reply"] = outcome;
            } else {
                r["reply"] = Json::Value();
            }
            break;
        case ReplyForm::Address:
            r["reply"] = Json::Value();  // devhost's memory layout stays in devhost
            break;
    }
    return json_text(r);
}

std::string control_error_payload(const Json::Value& id, const std::string& error) {
    Json::Value r;
    r["id"] = id;
    r["result"] = -1;
    r["error"] = error;
    return json_text(r);
}

}  // namespace devhost
