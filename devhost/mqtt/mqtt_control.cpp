/*
 * Reads the data id out of a control topic and builds the JSON payloads that answer a request. A
 * request's topic goes through control_topic_data_id; its outcome goes through
 * control_reply_payload, or through control_error_payload when there is just an error text to
 * return. The functions keep no state between calls.
 */
#include "devhost/mqtt/mqtt_control.h"

#include <cstring>

#include "devhost/mqtt/mqtt_messages.h"
#include "devhost/format/hex_text.h"
#include "devhost/profile/control_codes.h"

namespace devhost {

namespace {

bool decimal_uint32(const std::string& s, std::uint32_t& out) {
    // Ten digits at most keep the sum far below what 64 bits hold. A leading zero is refused, so
    // "7" has no second spelling "007", while "0" itself passes.
    if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still be too large: 4294967295 passes, 4294967296 does not. `out` is
    // untouched on failure.
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

std::optional<std::uint32_t> control_topic_data_id(const std::string& prefix,
                                                   const std::string& topic) {
    const std::string head = prefix + "/";
    const std::string tail = "/control";
    // The length is tested first because head and tail could share a slash: with prefix "p",
    // "p/control" matches both, yet has no id between them. "p/12/control" leaves "12".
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
            // Fewer than four bytes hold no outcome and give null. The copy avoids reading an
            // integer from bytes that may not be aligned for one.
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
