/*
 * Decides what the simulated meter does with one request frame. Slave::handle strips the framing,
 * opens a poll cycle if the request is the read that starts one, and looks up the faults for that
 * cycle and address. Then either a fault, refusal() or the renderer working on the meter's
 * register image determines the reply. Echo and CRC faults damage the finished bytes, and the due
 * time is computed last from their length.
 */
#include "sim/slave.h"

#include <cstdio>

#include <modbus.h>

#include "sim/register_map.h"

namespace yd2010sim {

namespace {

// High byte first, as Modbus sends words: 01 2C gives 300. The caller must make sure that both
// bytes are there.
unsigned word_at(const std::uint8_t* p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

// Registers that a request writes, for the meter to hold.
struct Written {
    int first = 0;
    int count = 0;
};

// Relies on refusal() having let the request through, which guarantees the five bytes read for the
// plain writes. Other functions give a count of 0, meaning nothing was written.
Written written_by(const std::uint8_t* pdu, std::size_t length) {
    switch (pdu[0]) {
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_MASK_WRITE_REGISTER:
            return {static_cast<int>(word_at(pdu + 1)), 1};
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            return {static_cast<int>(word_at(pdu + 1)), static_cast<int>(word_at(pdu + 3))};
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            if (length >= 9)
                return {static_cast<int>(word_at(pdu + 5)), static_cast<int>(word_at(pdu + 7))};
            break;
        default:
            break;
    }
    return {};
}

}  // namespace

// The checks run in the order function, length, count, address, so a request with both a bad count
// and a bad address gets illegal data value.
int refusal(const std::uint8_t* pdu, std::size_t length) {
    if (length < 1) return 0;
    switch (pdu[0]) {
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_MASK_WRITE_REGISTER:
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            break;
        default:
            // No coils, no discrete inputs, no input registers, no
            // diagnostics: libmodbus would refuse some of these with an
            // illegal data address (its mapping of them is empty) and answer
            // others itself, where the meter has no such function at all.
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
    if (length < 5) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    const int address = static_cast<int>(word_at(pdu + 1));
    const int count = static_cast<int>(word_at(pdu + 3));
    switch (pdu[0]) {
        case MODBUS_FC_READ_HOLDING_REGISTERS:
            if (count < 1 || count > kMaxReadCount) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return in_map(address, count) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_MASK_WRITE_REGISTER:
            return in_map(address, 1) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            // The length test stands before pdu[5] so that the byte is not read when absent. A
            // write of 2 registers needs a byte count of 4 and a PDU of 10 bytes.
            if (count < 1 || count > kMaxWriteCount || length < 6 || pdu[5] != 2 * count ||
                length != 6 + static_cast<std::size_t>(2 * count))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return in_map(address, count) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        case MODBUS_FC_WRITE_AND_READ_REGISTERS: {
            if (length < 10) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            const int write_address = static_cast<int>(word_at(pdu + 5));
            const int write_count = static_cast<int>(word_at(pdu + 7));
            // Here address and count describe the read half; the write half follows it. Writing 3
            // registers needs a byte count of 6 and 16 bytes in all. Both ranges must lie in the
            // map, or neither half is carried out.
            if (count < 1 || count > kMaxReadCount || write_count < 1 || write_count > 121 ||
                pdu[9] != 2 * write_count ||
                length != 10 + static_cast<std::size_t>(2 * write_count))
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            return in_map(address, count) && in_map(write_address, write_count)
                       ? 0
                       : MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        }
        default:
            return 0;
    }
}

// The settings are copied, but the meter is held by reference and must outlive the slave. The
// first cycle's elapsed time counts from here.
Slave::Slave(const SlaveSettings& settings, Meter& meter)
    : settings_(settings),
      meter_(meter),
      renderer_(settings.transport),
      cycle_started_(std::chrono::steady_clock::now()) {}

Reply Slave::handle(const Frame& request) {
    const bool rtu = settings_.transport == Transport::Rtu;
    // RTU puts the unit id before the PDU and a two-byte CRC after it; Modbus TCP has a seven-byte
    // header that ends with the unit id. So header - 1 finds the unit in both, and the shortest
    // frame accepted is 4 or 8 bytes.
    const std::size_t header = rtu ? 1 : 7;
    const std::size_t trailer = rtu ? 2 : 0;
    Reply out;
    if (request.size() < header + 1 + trailer) return out;
    const int unit = request[header - 1];
    const bool broadcast = unit == 0;
    // Modbus TCP leaves 255 to devices that need no unit id.
    if (unit != settings_.slave_id && !broadcast && (rtu || unit != 255)) return out;

    const std::uint8_t* pdu = request.data() + header;
    const std::size_t pdu_length = request.size() - header - trailer;
    const int function = pdu[0];
    const int address = pdu_length >= 3 ? static_cast<int>(word_at(pdu + 1)) : -1;
    if (function == MODBUS_FC_READ_HOLDING_REGISTERS && address == kMeasureFirst) {
        // With exit_after 3, three such reads open cycles 1 to 3 and the fourth ends the run.
        // Other requests are still answered during the third cycle.
        if (settings_.exit_after >= 0 && cycle_ >= settings_.exit_after) {
            finished_ = true;
            return out;
        }
        const auto now = std::chrono::steady_clock::now();
        // The cycle advances before faults and refusals are considered, so a read that then times
        // out or is refused still counts. Requests ahead of the first such read belong to cycle 0.
        meter_.begin_cycle(++cycle_, std::chrono::duration<double>(now - cycle_started_).count());
        cycle_started_ = now;
    }

    char what[64];
    std::snprintf(what, sizeof what, "cycle %ld: function %02X at %d", cycle_, function, address);
    out.note = what;

    const Faults faults = faults_for(settings_.faults, cycle_, address);
    // Returns before the renderer is called, so a write that meets this fault does not reach the
    // register image. The same holds for an exception fault.
    if (faults.timeout) {
        out.note += ": no reply (timeout fault)";
        return out;
    }
    if (faults.exception) {
        out.bytes = renderer_.exception(request, faults.exception);
        out.note += ": exception fault";
    } else if (const int code = refusal(pdu, pdu_length)) {
        out.bytes = renderer_.exception(request, code);
        out.note += ": refused with exception " + std::to_string(code);
    } else {
        out.bytes = renderer_.reply(request, meter_.image());
        const Written w = written_by(pdu, pdu_length);
        // An exception reply carries the function code with its top bit set, so an equal code
        // means the request was carried out.
        const bool accepted = out.bytes.size() > header && out.bytes[header] == function;
        // An RTU broadcast counts as written without a look at the reply, since none will be sent.
        if (w.count > 0 && (accepted || (rtu && broadcast))) meter_.hold_written(w.first, w.count);
        if (faults.wrong_echo && accepted &&
            (function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
             function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS)) {
            // The value of a single write, the count of a multiple write.
            std::uint8_t* field = out.bytes.data() + header + 3;
            // A count of 2 is echoed as 3, and FFFF wraps to 0. Only the echo is changed; the
            // write itself has been done.
            const unsigned wrong = (word_at(field) + 1) & 0xFFFF;
            field[0] = static_cast<std::uint8_t>(wrong >> 8);
            field[1] = static_cast<std::uint8_t>(wrong & 0xFF);
            // The edit invalidates the CRC. It is made good again so that the master sees a
            // well-formed frame with a wrong value, not a transmission error.
            if (rtu) restore_crc(out.bytes);
            out.note += ": wrong echo";
        }
    }
    if (faults.bad_crc && rtu && out.bytes.size() >= 2) {
        // Comes after the CRC repair above, which would otherwise undo it. Flipping all bits of
        // the last byte is sure to change it.
        out.bytes[out.bytes.size() - 1] ^= 0xFF;
        out.note += ": bad CRC";
    }
    // Silenced only at this point so that a broadcast write has taken effect. Over TCP, unit 0 is
    // answered like the slave's own id.
    if (rtu && broadcast) {
        out.bytes.clear();
        out.note += ": broadcast, no reply";
        return out;
    }
    // Request and reply are timed together: an RTU read of 2 registers has 8 bytes out and 9 back,
    // so 17 count.
    out.due = std::chrono::milliseconds(faults.delay_ms) +
              wire_time(request.size() + out.bytes.size(), settings_.line);
    if (faults.delay_ms) out.note += ": delayed " + std::to_string(faults.delay_ms) + " ms";
    return out;
}

}  // namespace yd2010sim
