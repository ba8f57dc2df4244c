/*
 * Maps an exchange's outcome to its fixed name with a plain switch that has no default label, so a
 * compiler can warn when a new outcome lacks a name.
 */
#include "devhost/link/exchange_outcome.h"

namespace devhost {

const char* outcome_name(ExchangeOutcome outcome) {
    switch (outcome) {
        case ExchangeOutcome::Ok:
            return "ok";
        case ExchangeOutcome::Timeout:
            return "timeout";
        case ExchangeOutcome::BadCrc:
            return "crc";
        case ExchangeOutcome::Exception:
            return "exception";
        case ExchangeOutcome::BadReply:
            return "bad_reply";
        case ExchangeOutcome::LinkDown:
            return "link_down";
        case ExchangeOutcome::Device:
            return "device";
    }
    return "unknown";
}

}  // namespace devhost
