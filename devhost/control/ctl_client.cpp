/*
 * Turns a ctl command line into control-socket requests, prints the replies and yields the exit
 * status. ctl_command passes read, write and trace on to the register commands, which use the same
 * ctl_exchange. A control code takes two exchanges: a describe request learns how the device's
 * profile reads the payload and the reply, then the code is sent with its words encoded that way.
 * ctl_exchange opens one connection per request and reports failure by throwing CtlError, which
 * answered turns into a message on err. Exit status 2 marks a refused command line, 1 a failed
 * request or a non-zero device result.
 */
#include "devhost/control/ctl_client.h"

#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "devhost/control/control_requests.h"
#include "devhost/control/ctl_register_commands.h"
#include "devhost/format/hex_text.h"
#include "devhost/control/write_verdict.h"
#include "devhost/format/json_text.h"
#include "devhost/profile/device_profile.h"
#include "devhost/serve/control_request.h"

namespace devhost {

bool parse_integer(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // A word with a tail, such as "12x", leaves end on the first unread character; one with no
    // digits leaves it at the start. `out` keeps its old value on every failure.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

std::string number_word_mistake(const std::string& text, const std::string& what, long long low,
                                long long high, long long& out) {
    if (parse_integer(text, low, high, out)) return {};
    return text + ": " + what + " takes " + std::to_string(low) + " to " + std::to_string(high);
}

std::string missing_number(const std::string& what, long long low, long long high) {
    return what + " is missing (" + std::to_string(low) + " to " + std::to_string(high) + ")";
}

namespace {

constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// A command mistyped ("statuss") rather than a DATA_ID: letters, no digit.
bool looks_like_a_word(const std::string& text) {
    // all_of holds for an empty range, hence the separate test for empty text. The unsigned char
    // parameter matters because isalpha is undefined for negative values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalpha(c) != 0 || c == '-' || c == '_';
    });
}

const char kUsage[] =
    "usage:\n"
    "  devhost ctl SOCKET DATA_ID CODE [payload...] [--no-wait]\n"
    "  devhost ctl SOCKET status\n"
    "  devhost ctl SOCKET read DATA_ID REGISTER COUNT [--input]\n"
    "  devhost ctl SOCKET write DATA_ID REGISTER VALUE...\n"
    "  devhost ctl SOCKET trace DATA_ID on [SECONDS] | off\n"
    "a trace ends by itself after SECONDS, 1 to 86400 (default 600), and the\n"
    "event log says trace_ended\n"
    "payload, as the device type's profile gives the code: register words\n"
    "(devhost ctl S 12 206 10 500), JSON text or hex digits (hex for every code\n"
    "of a type whose plug-in ships no profile)\n"
    "writes (the codes the profile marks as writes) wait for the meter's answer\n"
    "and exit with 0 when it confirmed it, 3 when it echoed something else, 4\n"
    "when it refused it, 5 when it gave no usable reply; --no-wait only hands\n"
    "the write over (exit 0)\n";

// Words for the outcome number carried inside a code's reply bytes. The write line of a request
// that waited does not use them; it takes its words from verdict_text.
const char* outcome_text(std::int32_t outcome) {
    switch (outcome) {
        case -1:
            return "no write, or no reply to it yet";
        case 1:
            return "write confirmed";
        case 3:
            return "write not confirmed";
        default:
            return "unknown outcome";
    }
}

// Owns a file descriptor so that every way out of ctl_exchange, a throw included, closes it. A
// negative value from a failed socket call may be held and is not closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number a second time, perhaps after it had been given
    // to something else.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Prints the device's result and out_used first, whatever the form, then the reply bytes as the
// form reads them. The bytes travel as hex digits in the JSON reply.
void show_control_reply(const ControlCodeForm& form, const Json::Value& reply, std::ostream& out) {
    out << "result: " << reply["result"].asInt() << "\n";
    out << "out_used: " << reply["out_used"].asInt() << "\n";
    std::vector<unsigned char> bytes;
    from_hex(reply["reply"].asString(), bytes);
    switch (form.reply) {
        case ReplyForm::Text: {
            // Trailing line ends are dropped because the line adds its own: "ok\r\n" prints as
            // "ok", and a reply of line ends alone prints as "(none)".
            std::string text(bytes.begin(), bytes.end());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            out << "reply: " << (text.empty() ? "(none)" : text) << "\n";
            break;
        }
        case ReplyForm::WriteOutcome:
            // The outcome is a 32-bit integer in the machine's own byte order, so at least four
            // bytes are needed; bytes after the fourth are ignored. On a little-endian machine 03
            // 00 00 00 reads as 3, "write not confirmed". A shorter reply is reported by its
            // length.
            if (bytes.size() >= 4) {
                std::int32_t outcome = 0;
                std::memcpy(&outcome, bytes.data(), sizeof outcome);
                out << "reply: " << outcome << " (" << outcome_text(outcome) << ")\n";
            } else {
                out << "reply: (no write outcome: " << bytes.size() << " bytes)\n";
            }
            break;
        case ReplyForm::Hex: {
            const std::string hex_text = reply["reply"].asString();
            out << "reply: " << (hex_text.empty() ? "(none)" : hex_text) << "\n";
            break;
        }
        case ReplyForm::Address:
            out << "reply: (an address in devhost's memory, not handed out)\n";
            break;
    }
}

// The form the controller said the device's profile gives the code; hex
// both ways for a member it did not send.
template <typename Form, std::size_t N>
Form named_form(const Json::Value& name, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        // The position of a name is cast straight to the enumerator, so each name table must keep
        // the order of its enum.
        if (name.asString() == names[i]) return static_cast<Form>(i);
    }
    return Form::Hex;
}

ControlCodeForm described_form(const Json::Value& form) {
    ControlCodeForm f;
    f.payload = named_form<PayloadForm>(form["payload"], kPayloadFormNames);
    f.reply = named_form<ReplyForm>(form["reply"], kReplyFormNames);
    // A write member that was not sent reads as false, so ctl does not ask to wait for an outcome
    // of that code.
    f.write = form["write"].asBool();
    return f;
}

// The words after CODE as the bytes the device type takes them as; false,
// with the reason on `err`, for words it cannot take. Bounded here as the
// controller bounds them, so that a payload too long is named before it is
// sent.
bool put_payload(const ControlCodeForm& form, int code, const std::vector<std::string>& payload,
                 ControlRequest& request, std::ostream& err) {
    // The words are encoded straight into the request's payload. After a failure part of them may
    // already be there, so the caller must drop the request, as ctl_command does.
    std::vector<unsigned char>& bytes = request.payload;
    switch (form.payload) {
        case PayloadForm::Words:
            for (const auto& p : payload) {
                long long word = 0;
                if (!parse_integer(p, 0, 65535, word)) {
                    err << "devhost ctl: code " << code
                        << " takes register words, whole numbers from 0 to 65535; not \"" << p
                        << "\"\n";
                    return false;
                }
                // Low byte first, as the device reads them.
                bytes.push_back(static_cast<unsigned char>(word & 0xFF));
                // 500 is 0x01F4 and goes out as F4, then 01. The range check above keeps the value
                // within these two bytes.
                bytes.push_back(static_cast<unsigned char>(word >> 8));
            }
            break;
        case PayloadForm::Text:
            if (payload.size() > 1) {
                err << "devhost ctl: code " << code << ": "
                    << one_word_too_many(payload[1], "it takes one JSON text (quote it)") << "\n";
                return false;
            }
            // The text is sent as typed, without parsing it as JSON here. With no word the payload
            // stays empty.
            if (!payload.empty()) bytes.assign(payload[0].begin(), payload[0].end());
            break;
        case PayloadForm::Hex:
            if (payload.size() > 1) {
                err << "devhost ctl: code " << code << ": "
                    << one_word_too_many(payload[1], "it takes one payload of hex digits") << "\n";
                return false;
            }
            if (!payload.empty() && !from_hex(payload[0], bytes)) {
                err << "devhost ctl: code " << code
                    << " takes hex digits, two for each byte; not \"" << payload[0] << "\"\n";
                return false;
            }
            break;
    }
    // Checked after encoding, so the limit counts bytes and not typed characters: a register word
    // costs two bytes, a pair of hex digits one.
    if (bytes.size() > kMaxControlPayload) {
        err << "devhost ctl: code " << code << ": the payload is " << bytes.size()
            << " bytes; at most " << kMaxControlPayload << " are taken\n";
        return false;
    }
    return true;
}

// The write line of a request that waited for the outcome; returns the
// exit status that says it.
int show_write_outcome(const Json::Value& reply, std::ostream& out) {
    const Json::Value& outcome = reply["write_outcome"];
    const std::string link_error = reply["link_error"].asString();
    // The verdict rests on three things: the outcome number, absent when the reply holds no
    // integer, and whether link_error and exception are present at all. The text of link_error is
    // only printed.
    const WriteVerdict verdict = write_verdict(
        outcome.isIntegral() ? std::optional<std::int32_t>(outcome.asInt()) : std::nullopt,
        reply.isMember("link_error"), reply.isMember("exception"));
    out << "write: " << (outcome.isIntegral() ? outcome.asString() : "none") << " ("
        << verdict_text(verdict) << (link_error.empty() ? "" : ": " + link_error) << ")\n";
    return exit_status(verdict);
}

}  // namespace

std::string one_word_too_many(const std::string& word, const std::string& takes) {
    return "\"" + word + "\" is one word too many: " + takes;
}

std::string connect_failure_text(const std::string& socket_path, int error) {
    // Copied into a string at once, since a later strerror call may overwrite the text it returns.
    const std::string why = std::strerror(error);
    switch (error) {
        case EACCES:
        case EPERM:
            // The socket is the controller's user's alone (mode 0600).
            return socket_path + ": " + why +
                   ": only the controller's own user, or root, may use its control socket; run "
                   "ctl as that user (sudo -u USER devhost ctl ...)";
        case ENOENT:
        // ENOENT means there is no file at the path; ECONNREFUSED means a socket file is there but
        // nobody listens on it, as after a controller that ended without removing it. The user
        // needs the same advice for both.
        case ECONNREFUSED:
            return socket_path + ": " + why +
                   ": no controller serves this socket (is devhost running, with this "
                   "control_socket?)";
        default:
            return socket_path + ": cannot connect: " + why;
    }
}

Json::Value ctl_exchange(const std::string& socket_path, const Json::Value& request,
                         std::chrono::milliseconds limit) {
    sockaddr_un a{};
    // The comparison is >= because sun_path must also hold the terminating zero, which the memcpy
    // below copies with its + 1. With Linux's 108-byte field the longest path is 107 bytes.
    if (socket_path.size() >= sizeof a.sun_path) {
        throw CtlError(socket_path + ": longer than a socket path may be");
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const Descriptor socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket_fd.get();
    if (fd < 0) throw CtlError(socket_path + ": cannot create a socket: " + std::strerror(errno));
    // A controller busy with a slow peer keeps connections in its backlog;
    // when even that is full, connect would wait without end.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    // The limit is split into whole seconds and the rest in microseconds: 2500 ms becomes 2 s and
    // 500000 us.
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(seconds.count());
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>((limit - seconds).count() * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        throw CtlError(connect_failure_text(socket_path, errno));
    }

    const std::string line = json_text(request) + "\n";
    // One deadline covers sending the request and reading the reply together. It starts only now,
    // so time spent in connect, which has its own timeout, does not count against it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits for no longer than what is left of the deadline, so a peer that trickles bytes cannot
    // stretch the exchange. A hang-up or socket error also makes poll return, and the send or recv
    // that follows then finds out which.
    const auto wait = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    };
    std::size_t sent = 0;
    // A controller that turns the request away ("busy") answers and closes
    // without reading it: its answer is then read below all the same.
    int closed = 0;
    while (sent < line.size()) {
        if (!wait(POLLOUT))
            throw CtlError(socket_path + ": the controller does not take the request");
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE; without it SIGPIPE would end the
        // program before the controller's answer could be read.
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            closed = errno;
            break;
        }
        // EINTR and EAGAIN are no failures: the loop waits again and sends the same bytes, still
        // under the deadline.
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            throw CtlError(socket_path + ": cannot send the request: " + std::strerror(errno));
        }
        // send may take only part of the line; the next round goes on after the bytes already
        // taken.
        if (n > 0) sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    char buffer[4096];
    for (;;) {
        if (!wait(POLLIN)) {
            throw CtlError(socket_path + ": no reply within " + std::to_string(limit.count()) +
                           " ms");
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The send error kept earlier is reported only here, when the connection ends or fails
        // before a full reply line. Had the controller answered before closing, its own words
        // would have been returned instead.
        if (n <= 0 && closed != 0) {
            throw CtlError(socket_path + ": cannot send the request: " + std::strerror(closed));
        }
        if (n <= 0)
            throw CtlError(socket_path + ": the controller closed the connection without a reply");
        reply.append(buffer, static_cast<std::size_t>(n));
        // The reply may arrive in several pieces, so the line end is looked for after each one.
        // Whatever follows the first line end is cut off.
        const auto end = reply.find('\n');
        if (end != std::string::npos) {
            reply.resize(end);
            break;
        }
        // Reached only while no line end has come, so this stops a reply that never ends from
        // filling memory.
        if (reply.size() > kMaxReplyBytes) throw CtlError(socket_path + ": the reply is too long");
    }

    Json::CharReaderBuilder r;
    std::unique_ptr<Json::CharReader> reader(r.newCharReader());
    Json::Value v;
    std::string errors;
    // Callers look members up by name, which jsoncpp does not allow on an array, string or number,
    // so anything but an object is refused here.
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &v, &errors) || !v.isObject()) {
        throw CtlError(socket_path + ": the reply is not a JSON object: " + reply);
    }
    return v;
}

namespace {

// One request, and a reply that says "ok"; false after saying why not.
bool answered(const std::string& socket_path, const Json::Value& request, Json::Value& reply,
              std::ostream& err) {
    try {
        reply = ctl_exchange(socket_path, request, kCtlReplyWait);
    } catch (const CtlError& e) {
        err << "devhost ctl: " << e.what() << "\n";
        return false;
    }
    // A reply that lacks ok counts as a failure, because a missing member reads as false.
    if (reply["ok"].asBool()) return true;
    err << "devhost ctl: " << reply["error"].asString() << "\n";
    return false;
}

}  // namespace

// Sorts the command line into three kinds: register commands, which leave at once; status; and a
// device's control code. The last two build `request` and share the exchange at the end.
int ctl_command(const CtlArgs& ctl, std::ostream& out, std::ostream& err) {
    const bool no_wait = ctl.no_wait;
    const bool input = ctl.input;
    if (is_register_command(ctl.command)) {
        if (no_wait) {
            err << "devhost ctl: --no-wait goes with a control code's write only\n" << kUsage;
            return 2;
        }
        std::vector<std::string> words = {ctl.socket, ctl.command};
        // The register commands find their words by position, with the socket at 0 and the verb at
        // 1, so the split parts are joined again in that order.
        words.insert(words.end(), ctl.words.begin(), ctl.words.end());
        return ctl_register_command(words, input, out, err);
    }
    if (input) {
        err << "devhost ctl: --input goes with read only\n" << kUsage;
        return 2;
    }
    // SOCKET, then the command or DATA_ID, as the words read before.
    std::vector<std::string> args = {ctl.socket};
    // An empty command is left out so that DATA_ID lands at index 1: "S 12 206 10 500" gives the
    // socket, 12, 206 and then the payload words 10 and 500.
    if (!ctl.command.empty()) args.push_back(ctl.command);
    args.insert(args.end(), ctl.words.begin(), ctl.words.end());
    if (args.size() < 2) {
        err << kUsage;
        return 2;
    }
    const std::string& socket_path = args[0];
    Json::Value request;
    int code = 0;
    ControlCodeForm form{};
    if (args[1] == "status") {
        if (args.size() > 2) {
            err << "devhost ctl: status: " << one_word_too_many(args[2], "status takes none")
                << "\n";
            return 2;
        }
        if (no_wait) {
            err << kUsage;
            return 2;
        }
        request["op"] = "status";
    } else {
        long long data_id = 0;
        long long code_value = 0;
        const bool id_ok = parse_integer(args[1], 0, 4294967295LL, data_id);
        // "seven 801" reads as DATA_ID CODE; "statuss" or "stats 7" as a command.
        long long next = 0;
        const bool code_follows =
            args.size() >= 3 && parse_integer(args[2], -2147483648LL, 2147483647LL, next);
        if (!id_ok && looks_like_a_word(args[1]) && !code_follows) {
            err << "devhost ctl: " << args[1]
                << ": not a ctl command (status, read, write, trace)\n"
                << kUsage;
            return 2;
        }
        if (!id_ok) {
            err << "devhost ctl: "
                << number_word_mistake(args[1], "DATA_ID", 0, 4294967295LL, data_id) << "\n"
                << kUsage;
            return 2;
        }
        if (args.size() < 3) {
            err << "devhost ctl: " << args[1] << ": a control code is missing after DATA_ID\n"
                << kUsage;
            return 2;
        }
        const std::string code_mistake =
            number_word_mistake(args[2], "CODE", -2147483648LL, 2147483647LL, code_value);
        if (!code_mistake.empty()) {
            err << "devhost ctl: " << code_mistake << "\n" << kUsage;
            return 2;
        }
        // The range given to number_word_mistake is that of a 32-bit int, so the cast loses
        // nothing.
        code = static_cast<int>(code_value);
        // The device's type says how its codes read: asked first, of the
        // controller, which knows each device's plug-in.
        Json::Value describe;
        describe["op"] = "describe";
        describe["data_id"] = static_cast<Json::UInt>(data_id);
        describe["code"] = code;
        Json::Value described;
        // This is a full exchange on a connection of its own, since the controller serves one
        // request per connection. If it fails, the code itself is never sent.
        if (!answered(socket_path, describe, described, err)) return 1;
        form = described_form(described["form"]);
        ControlRequest control;
        control.data_id = static_cast<std::uint32_t>(data_id);
        control.code = code;
        // At least three words are certain by now; with exactly three the payload is empty.
        const std::vector<std::string> payload(args.begin() + 3, args.end());
        if (!put_payload(form, code, payload, control, err)) return 2;
        // Waiting needs both a code the profile marks as a write and no --no-wait. For any other
        // code the flag changes nothing.
        control.wait = form.write && !no_wait;
        request = control_request_json(control);
    }

    Json::Value reply;
    if (!answered(socket_path, request, reply, err)) return 1;
    if (request["op"] == "status") {
        Json::StreamWriterBuilder w;
        w["indentation"] = "  ";
        w["emitUTF8"] = true;
        out << Json::writeString(w, reply["devices"]) << "\n";
        return 0;
    }
    show_control_reply(form, reply, out);
    // A non-zero device result ends here with 1, before any write outcome is shown, even for a
    // request that waited.
    if (reply["result"].asInt() != 0) return 1;
    if (request["wait"].asBool()) return show_write_outcome(reply, out);
    // Without waiting, a link error is only shown; the exit status stays 0 because the device's
    // result was 0.
    if (reply.isMember("link_error"))
        out << "link error: " << reply["link_error"].asString() << "\n";
    return 0;
}

}  // namespace devhost
