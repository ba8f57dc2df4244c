/*
 * Builds the JSON fields of link and control events, leaving out a field that does not apply
 * instead of writing it empty.
 */
#include "devhost/serve/change_events.h"

#include "devhost/format/hex_text.h"

namespace devhost {

Json::Value link_state_fields(const std::string& link, const std::vector<std::uint32_t>& data_ids,
                              bool up, const std::string& error) {
    Json::Value v;
    v["link"] = link;
    // Typed as an array from the start, so that a link without data ids gives [] and not null.
    Json::Value ids(Json::arrayValue);
    for (const std::uint32_t id : data_ids) ids.append(id);
    v["data_ids"] = ids;
    v["state"] = up ? "up" : "down";
    if (!up) v["error"] = error;
    return v;
}

Json::Value control_event_fields(int code, const std::vector<unsigned char>& payload,
                                 const ControlReply& reply) {
    Json::Value v;
    v["code"] = code;
    v["payload"] = hex(payload.data(), payload.size());
    v["result"] = reply.result;
    if (!reply.error.empty()) v["error"] = reply.error;
    // Independent of the error above: a reply may bring either, both or neither.
    if (reply.failed_exchange) v["exchange_error"] = reply.failed_exchange->error;
    if (reply.write_outcome) v["write_outcome"] = *reply.write_outcome;
    return v;
}

}  // namespace devhost
