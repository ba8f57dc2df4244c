/*
 * Reduces what is known of a write to one verdict, and the verdict to an exit status and a text
 * for the operator. Only outcome 1, with no link failure and no exception reply, counts as
 * confirmed.
 */
#include "devhost/control/write_verdict.h"

namespace devhost {

WriteVerdict write_verdict(std::optional<std::int32_t> outcome, bool link_failed, bool refused) {
    // Tested first, so an exception reply counts as a refusal even when the exchange is also
    // marked as failed.
    if (refused) return WriteVerdict::Refused;
    // A garbled or missing reply leaves open whether the meter took the
    // write; only the meter's echo tells.
    if (link_failed || !outcome) return WriteVerdict::NoReply;
    switch (*outcome) {
        case 1:
            return WriteVerdict::Confirmed;
        case 3:
            return WriteVerdict::NotConfirmed;
        // An outcome of -1, none yet, ends here and so gives exit status 5.
        default:
            return WriteVerdict::NoReply;
    }
}

int exit_status(WriteVerdict verdict) {
    switch (verdict) {
        case WriteVerdict::Confirmed:
            return 0;
        case WriteVerdict::NotConfirmed:
            return 3;
        case WriteVerdict::Refused:
            return 4;
        case WriteVerdict::NoReply:
            return 5;
    }
    return 5;
}

const char* verdict_text(WriteVerdict verdict) {
    switch (verdict) {
        case WriteVerdict::Confirmed:
            return "confirmed by the meter";
        case WriteVerdict::NotConfirmed:
            return "not confirmed: the meter echoed something else";
        case WriteVerdict::Refused:
            return "refused by the meter";
        case WriteVerdict::NoReply:
            return "no reply from the meter";
    }
    return "no reply from the meter";
}

}  // namespace devhost
