/*
 * Turns fault words from text into Faults and picks those that apply to a request.
 * parse_fault_rule splits off the cycles after the "@" and leaves the word before it to
 * parse_fault; both throw FaultError on text they can't read. faults_for then merges the faults of
 * the matching rules with operator+=.
 */
#include "sim/faults.h"

#include <cerrno>
#include <cstdlib>

namespace yd2010sim {

namespace {

// A whole decimal number in [lo, hi], or false.
bool whole_number(const std::string& text, long lo, long hi, long& out) {
    // strtol would accept leading blanks and a sign and stop quietly at a stray letter. With
    // digits alone let through, overflow is what remains for errno to report.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// Flags stay set, delays add up and a later exception code replaces an earlier one: exception:2,
// delay:100 and delay:50 together answer code 2 after 150 ms.
Faults& Faults::operator+=(const Faults& other) {
    timeout = timeout || other.timeout;
    bad_crc = bad_crc || other.bad_crc;
    if (other.exception) exception = other.exception;
    wrong_echo = wrong_echo || other.wrong_echo;
    delay_ms += other.delay_ms;
    return *this;
}

Faults parse_fault(const std::string& word) {
    const auto colon = word.find(':');
    const std::string kind = word.substr(0, colon);
    // Tells "crc:" from "crc": the words that take no argument are refused even with an empty one.
    const bool has_arg = colon != std::string::npos;
    const std::string arg = has_arg ? word.substr(colon + 1) : std::string();
    Faults f;
    long n = 0;
    if (kind == "timeout" && !has_arg) {
        f.timeout = true;
    } else if (kind == "crc" && !has_arg) {
        f.bad_crc = true;
    } else if (kind == "echo" && !has_arg) {
        f.wrong_echo = true;
    } else if (kind == "exception" && !has_arg) {
        f.exception = kDefaultFaultException;
    } else if (kind == "exception") {
        if (!whole_number(arg, 1, 11, n))
            throw FaultError("fault \"" + word + "\": the exception code must be 1 to 11");
        f.exception = static_cast<int>(n);
    } else if (kind == "delay") {
        if (!whole_number(arg, 0, 600000, n))
            throw FaultError("fault \"" + word + "\": expected delay:MS with MS from 0 to 600000");
        f.delay_ms = static_cast<int>(n);
    } else {
        throw FaultError("fault \"" + word +
                         "\": expected timeout, crc, echo, exception[:CODE] or delay:MS");
    }
    return f;
}

FaultRule parse_fault_rule(const std::string& text) {
    FaultRule rule;
    const auto at = text.find('@');
    rule.faults = parse_fault(text.substr(0, at));
    if (at == std::string::npos) return rule;
    const std::string cycles = text.substr(at + 1);
    const auto dash = cycles.find('-');
    const std::string first = cycles.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : cycles.substr(dash + 1);
    long a = 0, b = 0;
    const bool open_end = dash != std::string::npos && last.empty();
    // The first number must be read before the second, whose lower bound it is, so "5-3" is
    // refused. "@5" gives 5 to 5 and "@5-" gives 5 to LONG_MAX, which no written number may reach.
    if (!whole_number(first, 0, LONG_MAX - 1, a) ||
        (!open_end && !whole_number(last, a, LONG_MAX - 1, b)))
        throw FaultError("fault \"" + text +
                         "\": expected @N, @N-M (M not below N) or @N- after the fault");
    rule.first = a;
    rule.last = open_end ? LONG_MAX : b;
    return rule;
}

Faults faults_for(const std::vector<FaultRule>& rules, long cycle, int request_address) {
    Faults f;
    for (const FaultRule& r : rules)
        if (r.applies(cycle, request_address)) f += r.faults;
    return f;
}

}  // namespace yd2010sim
