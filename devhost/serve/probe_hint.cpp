/*
 * Turns the outcome of an exchange into one fixed line of advice. The outcome picks the case, and
 * for Exception and LinkDown the error's wording narrows it further, with a general line to fall
 * back on.
 */
#include "devhost/serve/probe_hint.h"

namespace devhost {

namespace {

// A plain, case-sensitive substring search, so the phrases below must match the wording of the
// messages exactly.
bool says(const std::string& error, const char* words) {
    return error.find(words) != std::string::npos;
}

}  // namespace

std::string probe_hint(ExchangeOutcome kind, const std::string& error) {
    switch (kind) {
        case ExchangeOutcome::Ok:
            return "";
        case ExchangeOutcome::Timeout:
            return "no reply in time: check the meter's address (settings.slave), its baud rate "
                   "and parity against settings.baud and settings.parity, and the A/B wires "
                   "(swapped, the line stays silent)";
        case ExchangeOutcome::BadCrc:
            return "replies arrive garbled: check the baud rate and parity against the meter's "
                   "own, and the line's termination (120 ohm at both ends, none in between)";
        case ExchangeOutcome::Exception:
            // Only the text tells the exception codes apart here. If the message spelled the code
            // another way, the operator would get the general refusal below.
            if (says(error, "exception 02")) {
                return "the meter refused the registers asked for (illegal data address): it is "
                       "not of this type, or its register map differs; check the type and the "
                       "meter's model";
            }
            return "the meter answered but refused the request: check that it is of this type";
        case ExchangeOutcome::BadReply:
            return "a reply that is not this meter's: another device may share the address, or "
                   "the rate or parity is off";
        case ExchangeOutcome::LinkDown:
            // The system's own error texts are matched, in English. Any other reason for a link
            // being down gets the general line after these two.
            if (says(error, "Permission denied")) {
                return "the serial device may not be opened: add the service's user to the "
                       "dialout group (usermod -aG dialout USER, then log in again)";
            }
            if (says(error, "No such file")) {
                return "the serial device is not there: plug the adapter in, or name it by "
                       "/dev/serial/by-id/";
            }
            return "the line or the connection is not there: check the port or the converter's "
                   "address, and that nothing else holds the line";
        case ExchangeOutcome::Device:
            return "the plug-in failed on the reply: the meter may not be of this type";
    }
    // Reached only by a value that is none of the kinds above. With no default case, a compiler
    // can warn when a new kind is left out.
    return "";
}

}  // namespace devhost
