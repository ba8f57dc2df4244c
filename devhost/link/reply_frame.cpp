/*
 * Builds the Modbus TCP frame for a request and judges a received frame against the request it
 * should answer. check_reply works from the outside in: the length, then over TCP the transaction
 * and header, then the unit, and last the PDU. The first mismatch decides the verdict, and the
 * order matters because the length check makes the header bytes readable for the steps after it.
 * Nothing is kept between calls.
 */
#include "devhost/link/reply_frame.h"

#include "devhost/link/two_digits.h"

namespace devhost {

namespace {

constexpr int kTcpHeader = 7;  // transaction, protocol, length (2 bytes each), unit
constexpr int kRtuHeader = 1;  // address
constexpr int kRtuCrc = 2;

// High byte first, as Modbus sends its words: 0x01 0x2C gives 300. Both bytes must be readable.
int word_at(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

ReplyVerdict bad(std::string problem) {
    ReplyVerdict v;
    v.kind = ReplyVerdict::Kind::Bad;
    v.problem = std::move(problem);
    return v;
}

// What only a TCP header can get wrong; empty when it is right.
std::string tcp_header_problem(const std::uint8_t* frame, int length) {
    const int protocol = word_at(frame + 2);
    if (protocol != 0)
        return "the reply's header names protocol " + std::to_string(protocol) + ", not 0 (Modbus)";
    const int announced = word_at(frame + 4);
    // The announced length counts from the unit byte on, so only the 6 bytes before it are taken
    // off. A reply with two registers is 13 bytes long and must announce 7.
    const int followed = length - (kTcpHeader - 1);
    if (announced != followed) {
        return "the reply's header says " + std::to_string(announced) + " bytes follow, but " +
               std::to_string(followed) + " did";
    }
    return {};
}

// The PDU against the request's; empty when it answers it.
std::string answer_problem(const std::vector<std::uint8_t>& sent,
                           const std::vector<std::uint8_t>& got) {
    const int function = sent.at(0);
    if (got[0] != function) {
        return "a reply to function " + two_digits(got[0]) + ", not " + two_digits(function);
    }
    if (function == 3 || function == 4) {
        const int count = word_at(&sent.at(3));
        // A reply that is a function code alone has no byte count; -1 can never equal 2 * count,
        // so it is rejected below without reading got[1].
        const int bytes = got.size() > 1 ? got[1] : -1;
        // The count byte and the real size must both fit: for 10 registers, a count of 20 in a PDU
        // of 22 bytes.
        if (bytes != 2 * count || static_cast<int>(got.size()) != 2 + bytes) {
            return "a reply of " + std::to_string(got.size()) + " bytes with a byte count of " +
                   std::to_string(bytes) + ", not " + std::to_string(2 * count) + " for " +
                   std::to_string(count) + " registers";
        }
        return {};
    }
    // 06 and 16: function, address, then value or count
    if (got.size() != 5) {
        return "a confirmation of " + std::to_string(got.size()) + " bytes, not 5";
    }
    const int address = word_at(&sent.at(1));
    if (word_at(&got[1]) != address) {
        return "a confirmation of register " + std::to_string(word_at(&got[1])) + ", not " +
               std::to_string(address);
    }
    return {};
}

}  // namespace

std::vector<std::uint8_t> tcp_request_frame(const SentRequest& request) {
    // The unit byte counts as following: a PDU of 5 bytes announces 6 in a frame of 12.
    const std::size_t follows = request.pdu.size() + 1;
    std::vector<std::uint8_t> frame;
    frame.reserve(kTcpHeader + request.pdu.size());
    for (const std::size_t field : {std::size_t{request.transaction}, std::size_t{0}, follows}) {
        frame.push_back(static_cast<std::uint8_t>(field >> 8));
        frame.push_back(static_cast<std::uint8_t>(field));
    }
    frame.push_back(static_cast<std::uint8_t>(request.unit));
    for (const std::uint8_t byte : request.pdu) frame.push_back(byte);
    return frame;
}

ReplyVerdict check_reply(const SentRequest& request, const std::uint8_t* frame, int length) {
    const bool tcp = request.framing == Framing::Tcp;
    const int header = tcp ? kTcpHeader : kRtuHeader;
    if (length < header) {
        return bad("a reply of " + std::to_string(length) + " bytes, shorter than its header");
    }
    if (tcp) {
        // Checked before the rest of the header, so that a late reply comes out as Stale, to be
        // passed over, and not as Bad.
        if (word_at(frame) != request.transaction) {
            ReplyVerdict stale;
            stale.kind = ReplyVerdict::Kind::Stale;
            stale.problem = "a reply to transaction " + std::to_string(word_at(frame)) + ", not " +
                            std::to_string(request.transaction);
            return stale;
        }
        std::string problem = tcp_header_problem(frame, length);
        if (!problem.empty()) return bad(problem);
    }
    // The unit is the last header byte in either framing: index 6 over TCP, 0 for RTU.
    const int unit = frame[header - 1];
    if (unit != request.unit) {
        ReplyVerdict other = bad("a reply from unit " + std::to_string(unit) + ", not " +
                                 std::to_string(request.unit));
        other.kind = ReplyVerdict::Kind::OtherUnit;
        return other;
    }
    const int end = tcp ? length : length - kRtuCrc;
    // Also catches RTU frames of 1 to 3 bytes, where end is -1 to 1; assign below needs end beyond
    // header.
    if (end <= header) return bad("a reply without a function code");
    ReplyVerdict v;
    v.pdu.assign(frame + header, frame + end);
    // An exception echoes the function with its top bit set, 0x83 for function 3. Tested before
    // answer_problem, which would report it as a reply to function 131.
    if (v.pdu[0] == (request.pdu.at(0) | 0x80)) {
        if (v.pdu.size() != 2) {
            return bad("an exception reply of " + std::to_string(v.pdu.size()) + " bytes, not 2");
        }
        v.kind = ReplyVerdict::Kind::Refused;
        v.exception = v.pdu[1];
        return v;
    }
    std::string problem = answer_problem(request.pdu, v.pdu);
    if (!problem.empty()) return bad(problem);
    v.kind = ReplyVerdict::Kind::Answer;
    return v;
}

}  // namespace devhost
