// devhost ctl: sends one request to a running controller's control socket
// and shows the reply.
//
//   devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait]
//   devhost ctl SOCKET status
#pragma once

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

namespace devhost {

// The message names the socket and what went wrong.
class CtlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole decimal number of `text` within [low, high]; false for anything else.
bool parse_integer(const std::string& text, long long low, long long high, long long& out);

// A number of ctl's command line, `what` as its usage names it (REGISTER,
// COUNT): empty, with the number in `out`, when `text` is one within
// [low, high]; else the reason, naming the word and the range it takes
// ("70000: REGISTER takes 0 to 65535").
std::string number_word_mistake(const std::string& text, const std::string& what, long long low,
                                long long high, long long& out);

// The reason for the same number missing at the end of the command line.
std::string missing_number(const std::string& what, long long low, long long high);

// For a command line with more words than its command takes: the first
// of them named, and what the command takes.
std::string one_word_too_many(const std::string& word, const std::string& takes);

// What a failed connect to the control socket tells its user: who may use
// it, or that nothing serves it.
std::string connect_failure_text(const std::string& socket_path, int error);

// One request line out, one reply line back, within `limit`.
Json::Value ctl_exchange(const std::string& socket_path, const Json::Value& request,
                         std::chrono::milliseconds limit);

// The command line after "ctl", as CLI11 split it: the socket, the command
// ("status", "read", "write" or "trace"; "" for a device's control code),
// the words after it, and the flags wherever they stood.
struct CtlArgs {
    std::string socket;
    std::string command;
    std::vector<std::string> words;
    bool no_wait = false;
    bool input = false;
};

// Returns the exit status: 0 when the device's result is 0 (and for a write
// the meter confirmed it), 1 when it is not or the request failed, 2 for a
// command line that makes no request; a write that was not confirmed gives
// exit_status() of its WriteVerdict.
int ctl_command(const CtlArgs& args, std::ostream& out, std::ostream& err);

}  // namespace devhost
