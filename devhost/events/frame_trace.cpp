/*
 * Builds the JSON members for two kinds of trace event: one exchange's frames with its outcome,
 * and the end of a trace.
 */
#include "devhost/events/frame_trace.h"

#include "devhost/format/hex_text.h"
#include "devhost/events/event_log.h"

namespace devhost {

Json::Value frame_trace_fields(const FrameTrace& trace, const ExchangeResult& result) {
    Json::Value v;
    // An exchange that never went out (a link that could not be opened)
    // has no request to show.
    if (!trace.request.bytes.empty()) {
        v["request"] = hex(trace.request.bytes.data(), trace.request.bytes.size());
        v["sent"] = local_time_text(trace.request.at);
    }
    // Made an array from the start, so an exchange without replies shows [] rather than null.
    Json::Value replies(Json::arrayValue);
    for (const FrameTrace::Frame& f : trace.replies) {
        Json::Value r;
        r["bytes"] = hex(f.bytes.data(), f.bytes.size());
        r["received"] = local_time_text(f.at);
        replies.append(r);
    }
    v["replies"] = replies;
    // A successful result shows as ok whatever its outcome field holds; that field is read only on
    // failure.
    v["outcome"] = outcome_name(result.ok ? ExchangeOutcome::Ok : result.outcome);
    if (!result.ok) v["error"] = result.error;
    return v;
}

Json::Value trace_ended_fields(std::chrono::seconds bound) {
    Json::Value v;
    v["seconds"] = static_cast<Json::Int64>(bound.count());
    return v;
}

}  // namespace devhost
