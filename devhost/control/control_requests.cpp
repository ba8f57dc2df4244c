/*
 * Turns one JSON request line into a reply that may still be waiting on a link thread. The entry
 * point parses the line and branches on "op"; refusals travel as exceptions and become error
 * replies there, or in when_ready for replies made later. Control and status requests are handed
 * to the controller first and return a PendingReply that polls their futures against a deadline,
 * so the calling loop is not held up. A describe request is answered straight away from the
 * device's configuration and profile.
 */
#include "devhost/control/control_requests.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <json/value.h>

#include "devhost/control/control_socket.h"
#include "devhost/control/register_requests.h"
#include "devhost/format/json_text.h"
#include "devhost/history/history_time.h"
#include "devhost/profile/control_codes.h"
#include "devhost/serve/control_request.h"
#include "devhost/serve/controller.h"
#include "devhost/format/time_text.h"
#include "devhost/format/hex_text.h"

namespace devhost {

namespace {

// A request that cannot be served; the message tells the client why.
struct BadRequest {
    // Not derived from std::exception, so it needs its own catch clause wherever it can be thrown;
    // a handler for std::exception would let it through.
    std::string message;
};

Json::Value parse_request(const std::string& line) {
    std::string error;
    std::optional<Json::Value> v = read_request_object(line, error);
    if (!v) throw BadRequest{error};
    // The move is spelled out because *v is not a plain local variable, so returning it would
    // otherwise copy the whole value.
    return std::move(*v);
}

// Refuses a member the request does not take instead of ignoring it: a status request carrying
// "data_id" is answered with unknown member "data_id".
void only_members(const Json::Value& request, const std::set<std::string>& allowed) {
    for (const auto& name : request.getMemberNames()) {
        if (allowed.count(name) == 0) throw BadRequest{"unknown member \"" + name + "\""};
    }
}

std::int64_t integer(const Json::Value& request, const char* name, std::int64_t low,
                     std::int64_t high) {
    // An empty refusal means the member may be converted; checking first gives the client a
    // message about its own member.
    if (std::string why = integer_refusal(request, name, low, high); !why.empty())
        throw BadRequest{std::move(why)};
    return request[name].asInt64();
}

std::string control_reply_text(const ControlReply& r, int code, bool wait);

// Ready, or past waiting for.
template <typename T>
bool is_ready(const std::future<T>& f, std::chrono::steady_clock::time_point deadline) {
    // An empty future counts as ready, and must be tested first because wait_for needs a valid
    // one. True may also mean only that the deadline has passed, so callers check again before
    // get().
    return !f.valid() || f.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           std::chrono::steady_clock::now() >= deadline;
}

// A reply that waits on the link threads until `ready`, then is made by
// `make`, whose refusals are told as any request's are.
PendingReply when_ready(std::function<bool()> ready, std::function<std::string()> make) {
    // By the time this runs, serve_control_request has returned and its catch clauses no longer
    // apply, so the same two kinds of refusal are caught here.
    return PendingReply(std::move(ready), [make = std::move(make)]() -> std::string {
        try {
            return make();
        } catch (const BadRequest& e) {
            return error_reply(e.message);
        } catch (const std::invalid_argument& e) {
            return error_reply(e.what());
        }
    });
}

PendingReply serve_control(Controller& controller, const Json::Value& request) {
    ParsedControl parsed = control_request_of(request, ControlDoor::Socket);
    if (!parsed.request) throw BadRequest{parsed.error};
    ControlRequest& c = *parsed.request;
    // Copied out because the closures below outlive the parsed request.
    const std::uint32_t data_id = c.data_id;
    const int code = c.code;
    const bool wait = c.wait;
    std::optional<int> outcome_code;
    if (wait) {
        // Only a waiting request needs the profile here, to learn which code reports the write
        // outcome; otherwise outcome_code stays empty.
        const ManagedDevice* d = controller.device(data_id);
        if (d == nullptr)
            throw BadRequest{"no polled device has data id " + std::to_string(data_id)};
        outcome_code = write_outcome_code(d->profile.get());
        if (!outcome_code) {
            throw BadRequest{"devhost knows no write outcome of a \"" + d->config.type +
                             "\" device to wait for"};
        }
    }

    // Shared because std::function needs copyable closures and a future can only be moved; both
    // closures below use this one.
    auto future = std::make_shared<std::future<ControlReply>>(
        controller.control(data_id, code, std::move(c.payload), c.reply_capacity, outcome_code));
    const auto deadline = std::chrono::steady_clock::now() + kControlWait;
    return when_ready(
        [future, deadline] { return is_ready(*future, deadline); },
        [future, data_id, code, wait] {
            // The ready test also passes at the deadline, and get() on an unfinished future would
            // then block the caller. This reply ends the wait only; nothing here withdraws the
            // request.
            if (future->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                return error_reply("data id " + std::to_string(data_id) +
                                   ": its link did not serve code " + std::to_string(code) +
                                   " within " + std::to_string(kControlWait.count()) + " s");
            }
            return control_reply_text(future->get(), code, wait);
        });
}

std::string control_reply_text(const ControlReply& r, int code, bool wait) {
    if (!r.error.empty()) return error_reply(r.error);
    Json::Value v;
    v["ok"] = true;
    v["result"] = r.result;
    // The count is still reported when the reply bytes themselves are withheld below.
    v["out_used"] = r.out_used;
    // devhost's memory layout stays in devhost.
    const bool address = control_code_form(r.profile.get(), code).reply == ReplyForm::Address;
    v["reply"] = address ? std::string() : hex(r.reply.data(), r.reply.size());
    v["type"] = r.device_type;
    // A failed exchange does not turn "ok" to false: the device did answer, and the link's error
    // is told beside its result.
    if (r.failed_exchange) {
        v["link_error"] = r.failed_exchange->error;
        if (r.failed_exchange->exception != 0) v["exception"] = r.failed_exchange->exception;
    }
    // With "wait" the member is present even without an outcome, as null; without "wait" it is
    // left out.
    if (wait) v["write_outcome"] = r.write_outcome ? Json::Value(*r.write_outcome) : Json::Value();
    return json_text(v);
}

// Every kind of failure, each with its count: the same members for every
// device, whatever happened to it.
Json::Value failures_json(const FailureCounts& counts) {
    Json::Value v(Json::objectValue);
    // Starts at 1, so the outcome numbered 0 gets no member.
    for (std::size_t k = 1; k < kExchangeOutcomes; ++k) {
        v[outcome_name(static_cast<ExchangeOutcome>(k))] = static_cast<Json::UInt64>(counts[k]);
    }
    return v;
}

std::string status_text(Controller& controller, std::vector<std::future<ControlReply>>& outcomes,
                        std::chrono::steady_clock::time_point deadline);

// What a client needs to know of a device to write its requests: its type
// and, for a code, the form its profile gives it, so that a client reads
// no profile of its own.

std::string serve_describe(Controller& controller, const Json::Value& request) {
    only_members(request, {"op", "data_id", "code"});
    // The upper bound is the largest 32-bit unsigned value, so the cast loses nothing.
    const auto data_id = static_cast<std::uint32_t>(integer(request, "data_id", 0, 4294967295LL));
    const ManagedDevice* d = controller.device(data_id);
    if (d == nullptr) throw BadRequest{"no polled device has data id " + std::to_string(data_id)};
    Json::Value v;
    v["ok"] = true;
    v["type"] = d->config.type;
    // Without "code" the reply holds the type alone.
    if (request.isMember("code")) {
        const auto code = static_cast<int>(integer(request, "code", std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
        const ControlCodeForm f = control_code_form(d->profile.get(), code);
        Json::Value form;
        form["payload"] = form_name(f.payload);
        form["reply"] = form_name(f.reply);
        form["write"] = f.write;
        form["max_values"] = static_cast<Json::UInt64>(f.max_values);
        v["form"] = form;
    }
    return json_text(v);
}

PendingReply serve_status(Controller& controller, const Json::Value& request) {
    only_members(request, {"op"});
    const auto& devices = controller.devices();
    // Asked of every device at once, so that one slow link delays the
    // answer by its own wait only.
    auto outcomes = std::make_shared<std::vector<std::future<ControlReply>>>(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto code = write_outcome_code(devices[i]->profile.get());
        // A device that is not polled or has no outcome code keeps an empty future in its slot, so
        // slot i still belongs to device i.
        if (devices[i]->active && code) {
            (*outcomes)[i] = controller.control(devices[i]->config.data_id, *code, {}, 4);
        }
    }
    // One deadline for all devices, so the waits do not add up.
    const auto deadline = std::chrono::steady_clock::now() + kControlWait;
    return when_ready(
        [outcomes, deadline] {
            return std::all_of(outcomes->begin(), outcomes->end(),
                               [&](const auto& f) { return is_ready(f, deadline); });
        },
        [&controller, outcomes, deadline] { return status_text(controller, *outcomes, deadline); });
}

// Once every outcome is in or past waiting for.
std::string status_text(Controller& controller, std::vector<std::future<ControlReply>>& outcomes,
                        std::chrono::steady_clock::time_point deadline) {
    // Slots are matched to devices by index, so the list must keep the order and size it had when
    // the futures were made.
    const auto& devices = controller.devices();
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ManagedDevice& d = *devices[i];
        Json::Value v;
        v["data_id"] = d.config.data_id;
        v["type"] = d.config.type;
        v["polled"] = d.active;
        // Copied once, so the members below describe the same moment.
        const DeviceStatus s = d.host->status();
        if (d.active) v["link"] = d.host->link()->describe();
        v["cycles"] = static_cast<Json::UInt64>(s.cycles);
        v["errors"] = static_cast<Json::UInt64>(s.errors);
        v["failures"] = failures_json(s.failures);
        v["last_error"] = s.last_error;
        v["last_update"] =
            s.last_update.empty()
                ? Json::Value()
                : Json::Value(stored_time_text(s.last_update, s.last_update_instant));
        // One reading of the clock serves both staleness and age, so the two agree.
        const auto now = std::chrono::system_clock::now();
        v["health"] = health_name(s.health.state);
        v["failed_in_a_row"] = s.health.failed_in_a_row;
        v["stale"] = s.health.stale(std::chrono::milliseconds(d.config.interval_ms), now);
        v["restored"] = s.restored;
        v["last_good"] =
            s.health.last_good ? Json::Value(local_rfc3339(*s.health.last_good)) : Json::Value();
        const auto age = s.health.age_seconds(now);
        v["age_seconds"] = age ? Json::Value(static_cast<Json::Int64>(*age)) : Json::Value();
        // Stays null when the device was not asked, answered late or with an error, or sent other
        // than four bytes.
        v["write_outcome"] = Json::Value();
        if (outcomes[i].valid() && outcomes[i].wait_until(deadline) == std::future_status::ready) {
            const ControlReply r = outcomes[i].get();
            if (r.error.empty() && r.reply.size() == 4) {
                std::int32_t outcome = 0;
                // The bytes are taken in the host's own order; four bytes of ff give -1.
                std::memcpy(&outcome, r.reply.data(), sizeof outcome);
                v["write_outcome"] = outcome;
            }
        }
        list.append(v);
    }
    Json::Value reply;
    reply["ok"] = true;
    reply["devices"] = list;
    return json_text(reply);
}

}  // namespace

PendingReply serve_control_request(Controller& controller, const std::string& line) {
    try {
        const Json::Value request = parse_request(line);
        // On a const value a missing "op" reads as null, which matches no name and ends in the
        // refusal below.
        const Json::Value& op = request["op"];
        if (op == "control") return serve_control(controller, request);
        if (op == "status") return serve_status(controller, request);
        if (op == "describe") return serve_describe(controller, request);
        if (op == "read" || op == "write" || op == "trace") {
            return serve_register_request(controller, request);
        }
        throw BadRequest{
            "\"op\" must be \"control\", \"describe\", \"status\", \"read\", \"write\" or "
            "\"trace\""};
    } catch (const BadRequest& e) {
        return error_reply(e.message);
    } catch (const std::invalid_argument& e) {
        return error_reply(e.what());
    }
}

}  // namespace devhost
