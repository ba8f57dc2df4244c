/*
 * Turns a failed exchange into advice in two steps: hint_kind sorts the outcome and its error
 * codes into a kind or into nothing, and hint_text words that kind with the line's own settings.
 * hint_kind_name gives the same kind as a fixed word. The helpers ahead of them keep the naming of
 * a meter and its line alike from one text to the next. Nothing here holds state, so a result
 * depends on the arguments alone.
 */
#include "devhost/link/bring_up_hint.h"

#include <cerrno>

namespace devhost {

namespace {

constexpr int kIllegalDataAddress = 2;
// A gateway's own refusal when the meter behind it did not answer.
constexpr int kGatewayTargetFailed = 11;
constexpr const char* kGuide = " (docs/bring-up.md)";
constexpr const char* kById = "/dev/serial/by-id/";

std::string line_frame(const LinkSettings& line) {
    return std::to_string(line.baud) + " " + std::to_string(line.data_bits) + line.parity +
           std::to_string(line.stop_bits);
}

// "address 3 at 9600 8N1", or through what the meter is reached.
std::string meter_at(const LinkSettings& line) {
    const std::string endpoint = line.host + ":" + std::to_string(line.tcp_port);
    switch (line.kind) {
        case LinkSettings::Kind::Tcp:
            return "unit " + std::to_string(line.slave) + " through the gateway " + endpoint;
        case LinkSettings::Kind::RtuTcp:
            return "address " + std::to_string(line.slave) + " through the converter " + endpoint;
        case LinkSettings::Kind::Serial:
            // A serial line has no endpoint to name, so it leaves the switch for the return below,
            // which tells the rate and the frame instead.
            break;
    }
    return "address " + std::to_string(line.slave) + " at " + line_frame(line);
}

// Behind a gateway or a converter the rate and the parity are its own
// settings, not devhost's.
std::string rate_and_parity(const LinkSettings& line) {
    if (line.kind == LinkSettings::Kind::Serial) return "the rate and the parity";
    return "the " + std::string(line.kind == LinkSettings::Kind::Tcp ? "gateway" : "converter") +
           "'s rate and parity";
}

}  // namespace

const char* hint_kind_name(HintKind kind) {
    switch (kind) {
        case HintKind::NoAnswer:
            return "no_answer";
        case HintKind::PermissionDenied:
            return "permission_denied";
        case HintKind::DeviceMissing:
            return "device_missing";
        case HintKind::IllegalAddress:
            return "illegal_address";
        case HintKind::BadFrame:
            return "bad_frame";
    }
    return "unknown";
}

// `exception` is read only for an Exception outcome and `open_errno` only for LinkDown, so a value
// left in the other one does not sway the choice.
std::optional<HintKind> hint_kind(ExchangeOutcome outcome, int exception, int open_errno) {
    switch (outcome) {
        case ExchangeOutcome::Timeout:
            return HintKind::NoAnswer;
        case ExchangeOutcome::BadCrc:
        // Something did arrive in both cases, so the line is open and the advice turns to how the
        // bytes are carried.
        case ExchangeOutcome::BadReply:
            return HintKind::BadFrame;
        case ExchangeOutcome::Exception:
            if (exception == kIllegalDataAddress) return HintKind::IllegalAddress;
            // The gateway answered but the meter did not: to the operator that is the same silence
            // as a timeout. A code such as 3 matches neither test and gets no hint.
            if (exception == kGatewayTargetFailed) return HintKind::NoAnswer;
            return std::nullopt;
        case ExchangeOutcome::LinkDown:
            // EPERM is a device policy's (the service unit's DeviceAllow=),
            // which no group mends.
            if (open_errno == EACCES) return HintKind::PermissionDenied;
            // ENOENT is a path that is not there; ENODEV and ENXIO are a device node with no
            // device behind it. Both lead to the same check of the adapter.
            if (open_errno == ENOENT || open_errno == ENODEV || open_errno == ENXIO)
                return HintKind::DeviceMissing;
            // An errno of 0, EPERM or a network error such as ECONNREFUSED ends here.
            return std::nullopt;
        case ExchangeOutcome::Ok:
        case ExchangeOutcome::Device:
            break;
    }
    return std::nullopt;
}

std::string hint_text(HintKind kind, const LinkSettings& line) {
    switch (kind) {
        case HintKind::NoAnswer:
            if (line.kind == LinkSettings::Kind::Serial) {
                return "no answer from " + meter_at(line) +
                       ": check the address, the rate, the parity and that A and B are not "
                       "swapped" +
                       kGuide;
            }
            return "no answer from " + meter_at(line) + ": check the address, " +
                   rate_and_parity(line) + ", and that A and B on its line are not swapped" +
                   kGuide;
        case HintKind::PermissionDenied:
            return line.port +
                   ": permission denied: add the user devhost runs as to the line's group "
                   "(sudo usermod -aG dialout USER), then log in again or restart the "
                   "service" +
                   kGuide;
        case HintKind::DeviceMissing:
            // rfind from position 0 can match only at the start, so this asks whether the port
            // begins with the prefix. A port named /dev/ttyUSB0 fails it and gets the other text,
            // which recommends the by-id path.
            if (line.port.rfind(kById, 0) == 0) {
                return line.port +
                       " does not exist: check that the adapter is plugged in and that "
                       "ls " +
                       kById + " lists it by this name" + kGuide;
            }
            return line.port +
                   " does not exist: check that the adapter is plugged in, and name it by "
                   "its " +
                   kById + " path, which stays the same when adapters come and go" + kGuide;
        // A refusal is a well-formed reply, so this text leaves the rate and the wiring out and
        // asks about the meter's type instead.
        case HintKind::IllegalAddress:
            return meter_at(line) +
                   " refused a register as an illegal data address (exception 02): the meter "
                   "at that address may not be of the device's type, or its register map "
                   "differs; check the address and the meter's model" +
                   kGuide;
        case HintKind::BadFrame:
            return "garbled replies from " + meter_at(line) + ": check " + rate_and_parity(line) +
                   " against the meter's, then the 120 ohm terminations at both ends of the "
                   "line and the signal ground" +
                   kGuide;
    }
    // Reached only by a value outside the enumeration, which yields an empty text.
    return {};
}

}  // namespace devhost
