/*
 * Turns a JSON request to read or write a device's registers, or to trace its frames, into a call
 * on the controller, and the result into JSON text. The request is checked first, and a bad member
 * throws std::invalid_argument before the controller is asked for more than the device. A trace is
 * answered at once. A read or write returns a PendingReply whose callbacks share the controller's
 * future, so the caller can poll without blocking; the reply text is built when it is taken.
 */
#include "devhost/control/register_requests.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>

#include <json/value.h>

#include "devhost/control/control_requests.h"
#include "devhost/control/control_socket.h"
#include "devhost/format/json_text.h"
#include "devhost/serve/controller.h"

namespace devhost {

namespace {

using Bad = std::invalid_argument;

void refuse_other_members(const Json::Value& request, const std::set<std::string>& allowed) {
    for (const auto& name : request.getMemberNames()) {
        if (allowed.count(name) == 0) throw Bad("unknown member \"" + name + "\"");
    }
}

// A missing member reads as null, which is not integral, so it gets the same message as one out of
// range. A real without a fraction, such as 2.0, is accepted.
std::int64_t integer_member(const Json::Value& request, const char* name, std::int64_t low,
                            std::int64_t high) {
    const Json::Value& v = request[name];
    if (!v.isIntegral() || v.asLargestInt() < low || v.asLargestInt() > high) {
        throw Bad(std::string("\"") + name + "\" must be an integer from " + std::to_string(low) +
                  " to " + std::to_string(high));
    }
    return v.asLargestInt();
}

// Absent means false, but a null that is present is refused, as it is not a boolean.
bool flag(const Json::Value& request, const char* name) {
    if (!request.isMember(name)) return false;
    if (!request[name].isBool()) throw Bad(std::string("\"") + name + "\" must be true or false");
    return request[name].asBool();
}

// The upper limit is the largest 32-bit unsigned value, so the cast cannot wrap one id onto
// another device's.
std::uint32_t polled_data_id(Controller& controller, const Json::Value& request) {
    const auto data_id =
        static_cast<std::uint32_t>(integer_member(request, "data_id", 0, 4294967295LL));
    if (controller.device(data_id) == nullptr) {
        throw Bad("no polled device has data id " + std::to_string(data_id));
    }
    return data_id;
}

// Any op but "read" is taken as a write here, so the caller must have dealt with others before.
// Each branch allows its own members: a "count" in a write is refused, not ignored.
RegisterOperation operation_of(const Json::Value& request) {
    RegisterOperation op;
    op.start = static_cast<int>(integer_member(request, "register", 0, 65535));
    if (request["op"] == "read") {
        refuse_other_members(request, {"op", "data_id", "register", "count", "input"});
        op.kind = flag(request, "input") ? RegisterOperation::Kind::ReadInput
                                         : RegisterOperation::Kind::ReadHolding;
        op.count = static_cast<int>(integer_member(request, "count", 1, 125));
    } else {
        refuse_other_members(request, {"op", "data_id", "register", "values"});
        op.kind = RegisterOperation::Kind::Write;
        const Json::Value& values = request["values"];
        if (!values.isArray()) throw Bad("\"values\" must be an array of integers from 0 to 65535");
        for (const auto& w : values) {
            if (!w.isIntegral() || w.asLargestInt() < 0 || w.asLargestInt() > 65535) {
                throw Bad("\"values\" must be an array of integers from 0 to 65535");
            }
            op.values.push_back(static_cast<std::uint16_t>(w.asLargestInt()));
        }
    }
    if (std::string problem = register_operation_problem(op); !problem.empty()) throw Bad(problem);
    return op;
}

std::string serve_trace(Controller& controller, const Json::Value& request) {
    refuse_other_members(request, {"op", "data_id", "on", "seconds"});
    const std::uint32_t data_id = polled_data_id(controller, request);
    if (!request["on"].isBool()) throw Bad("\"on\" must be true or false");
    const bool on = request["on"].asBool();
    std::chrono::seconds bound = TraceSwitch::kDefaultBound;
    if (request.isMember("seconds")) {
        if (!on) throw Bad("\"seconds\" goes with \"on\": true");
        bound = std::chrono::seconds(integer_member(request, "seconds",
                                                    TraceSwitch::kShortestBound.count(),
                                                    TraceSwitch::kLongestBound.count()));
    }
    // Reached only after every check above has passed, so a refused request leaves the trace as it
    // was. Switching off passes the default bound, which the reply leaves out.
    controller.set_traced(data_id, on, bound);
    Json::Value v;
    v["ok"] = true;
    v["data_id"] = data_id;
    v["traced"] = on;
    if (on) v["seconds"] = static_cast<Json::Int64>(bound.count());
    return json_text(v);
}

// Declared ahead because serve_register_request's callback uses it; the definition below is in the
// same unnamed namespace.
std::string register_reply_text(const ExchangeResult& r, std::uint32_t data_id,
                                const RegisterOperation& op);

}  // namespace

PendingReply serve_register_request(Controller& controller, const Json::Value& request) {
    if (request["op"] == "trace") return serve_trace(controller, request);
    const std::uint32_t data_id = polled_data_id(controller, request);
    const RegisterOperation op = operation_of(request);
    // Shared because std::function needs copyable callbacks, while a std::future can only be
    // moved.
    auto future = std::make_shared<std::future<ExchangeResult>>(controller.registers(data_id, op));
    // The wait is counted from the hand-over to the controller, not from the first poll.
    const auto deadline = std::chrono::steady_clock::now() + kControlWait;
    const auto ready = [future] {
        return future->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    return PendingReply(
        [ready, deadline] { return ready() || std::chrono::steady_clock::now() >= deadline; },
        [ready, future, data_id, op, what = request["op"].asString()] {
            // Asked again, since the deadline may be what ended the wait; a result that arrived in
            // the meantime is still used. The error says only that no result came in time.
            if (!ready()) {
                return error_reply("data id " + std::to_string(data_id) +
                                   ": its link did not take the " + what + " within " +
                                   std::to_string(kControlWait.count()) + " s");
            }
            // get() empties the future, so this can run only once. An exception stored in the
            // future is thrown here, to whoever takes the reply.
            return register_reply_text(future->get(), data_id, op);
        });
}

namespace {

std::string register_reply_text(const ExchangeResult& r, std::uint32_t data_id,
                                const RegisterOperation& op) {
    Json::Value v;
    if (!r.ok) {
        v["ok"] = false;
        v["error"] = "data id " + std::to_string(data_id) + ": " + r.error;
        v["outcome"] = outcome_name(r.outcome);
        if (r.exception != 0) v["exception"] = r.exception;
        return json_text(v);
    }
    Json::Value words(Json::arrayValue);
    for (const std::uint16_t w : r.words) words.append(w);
    v["ok"] = true;
    v["register"] = op.start;
    if (op.kind == RegisterOperation::Kind::Write) {
        // Function 16's words are the function code and the count echoed.
        Json::Value echo(Json::arrayValue);
        // Only the last word is kept: words 16 and 3 after a write of three registers give "echo":
        // [3].
        echo.append(r.words.back());
        v["echo"] = echo;
    } else {
        v["values"] = words;
    }
    return json_text(v);
}

}  // namespace

}  // namespace devhost
