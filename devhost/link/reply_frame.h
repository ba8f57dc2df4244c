// Whether a frame that came back is the answer to the request in flight.
// libmodbus frames a reply by its function code and checks an RTU reply's
// CRC, but over TCP it looks neither at the unit that answered nor at the
// length its header announces, and a raw request's reply it does not
// compare with the request at all: a gateway that answers for another meter,
// or a late reply on a line, would pass for the meter's own answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devhost {

enum class Framing { Tcp, Rtu };

struct SentRequest {
    Framing framing = Framing::Tcp;
    std::uint16_t transaction = 0;  // TCP: the transaction id it went out with
    int unit = 1;
    std::vector<std::uint8_t> pdu;  // function code and data, as sent
};

struct ReplyVerdict {
    enum class Kind {
        Answer,  // the reply to this request: `pdu` holds it
        Stale,   // TCP: a reply to an earlier request, to be passed over
        // A whole frame from another unit: on a shared line another meter
        // may still be answering, so it is passed over and the wait for
        // this unit's reply goes on; `problem` names it.
        OtherUnit,
        Refused,  // the meter answered with exception `exception`
        Bad,      // not an answer to this request: `problem` says why
    };
    Kind kind = Kind::Bad;
    std::string problem;
    int exception = 0;
    std::vector<std::uint8_t> pdu;  // function code and data, as received
};

// The TCP frame a request goes out as: its header (transaction id, protocol
// 0, the length that follows, the unit) and the PDU.
std::vector<std::uint8_t> tcp_request_frame(const SentRequest& request);

// `frame` as modbus_receive_confirmation returns it: for TCP header and
// PDU, for RTU address, PDU and CRC (the CRC already checked). Function 03
// must return exactly the registers asked for, 06 and 16 must echo the
// address written; what they echo besides is the meter's to say.
ReplyVerdict check_reply(const SentRequest& request, const std::uint8_t* frame, int length);

}  // namespace devhost
