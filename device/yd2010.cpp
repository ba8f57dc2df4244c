/*
 * Drives one power meter over Modbus as a small state machine and publishes its readings as JSON.
 * A poll starts in RefreshStatus, which requests the measurement block. Each reply lands in
 * process_payload, where current_tab_ selects the step: the measurement block leads to the ratio
 * request, and the ratio block ends the round. DeviceIoControl starts register writes through the
 * same current_tab_, so a reply is judged by whatever step was set last. The JSON snapshot is
 * built on demand under json_mutex_, at most once per completed cycle.
 */
#include "device/yd2010.h"

#include <stdexcept>

#include "meter/poll_cycle.h"
#include "publish/control_commands.h"
#include "publish/json_text.h"
#include "publish/measurement_conversion.h"
#include "publish/value_query.h"

// No write has been judged yet, and the expected echo starts at -1, a value that no 16-bit
// register can hold.
YD2010::YD2010() : write_result_(yd2010::kWriteNone), write_expect_(-1) {
    device_type_ = "yd2010";
    baud_rate_ = 9600;
    modbus_flag_ = true;
}

YD2010::~YD2010() = default;

int YD2010::InitSetting(const Json::Value& settings) {
    // Copies the id into the record before the base class sees the settings. data_id_ must
    // therefore be set before this call, because this line does not pick up a later change.
    data_.data_id = data_id_;
    return Base::InitSetting(settings);
}

int YD2010::RefreshStatus() {
    // The qualified call runs the host's refresh directly and skips virtual dispatch. The step is
    // set before the request goes out, so a reply always finds current_tab_ ready for it.
    SMDSPDevice::RefreshStatus();
    current_tab_ = yd2010::kTabReadMeasure;
    modbus_read_registers(kMeasureFirstRegister, kMeasureRegisterCount);
    return 1;
}

// The step is chosen by current_tab_ alone: the host's arguments say nothing
// the device does not already know. The record copies hold json_mutex_ so
// that a snapshot built on a control thread never reads a half-copied block.
int YD2010::process_payload(SPModbus::tab_type, unsigned) {
    switch (current_tab_) {
        case yd2010::kTabReadMeasure: {
            {
                // The lock covers only the copy and is released before the next request is sent.
                std::lock_guard<std::mutex> lock(json_mutex_);
                yd2010::store_measure_block(data_, rx_registers_);
            }
            // The step moves on before the second read is requested; otherwise the ratio reply
            // would be stored as measurements. The return value 1 marks a round still under way,
            // and 0 below marks its end.
            current_tab_ = yd2010::kTabReadRatio;
            modbus_read_registers(kRatioFirstRegister, kRatioRegisterCount);
            return 1;
        }
        case yd2010::kTabReadRatio: {
            {
                std::lock_guard<std::mutex> lock(json_mutex_);
                yd2010::store_ratio_block(data_, rx_registers_);
            }
            // Runs only after both blocks are stored, so the finished round pairs measurements
            // with the ratios read right after them.
            RoundDone();
            return 0;
        }
        case yd2010::kTabWriteSingle:
            // The reply is compared with the value sent, and the outcome stays in write_result_
            // for a later control call. The record is not touched.
            write_result_ = yd2010::single_write_outcome(rx_registers_, write_expect_);
            Reset();
            return 0;
        case yd2010::kTabWriteMultiple:
            // Here write_expect_ holds the number of registers written, not a value.
            write_result_ = yd2010::multiple_write_outcome(rx_registers_, write_expect_);
            Reset();
            return 0;
        // A step without a case of its own changes neither the record nor the write result, and
        // sends nothing.
        default:
            return 1;
    }
}

// The meter needs nothing of its own before the mode's checks.
void YD2010::RunCheckThreshold() {}

void YD2010::GenJsonData() {
    std::lock_guard<std::mutex> lock(json_mutex_);
    // If three cycles are complete and the snapshot was built at the third, this returns at once.
    // After the fourth, the counts differ and the snapshot is rebuilt once.
    if (snapshot_cycles_ == completed_cycles_) return;
    // Advanced first: a build cut short by an exception is not retried
    // until the next cycle completes.
    snapshot_cycles_ = completed_cycles_;
    json_time_ = last_update_;
    yd2010::fill_snapshot(json_data_, cycle_record_);
}

// Never returns a value: both arguments are ignored, and the exception text is made from the cycle
// stamp and the current local time.
Json::Value YD2010::Get_Value(unsigned, const std::string&) const {
    const CycleStamp stamp = cycle_stamp();
    throw std::out_of_range(yd2010::value_query_refusal(
        stamp.ready, stamp.at, boost::posix_time::second_clock::local_time()));
}

int YD2010::DeviceIoControl(int code, const void* in_buf, int in_len, void* out_buf, int out_len,
                            int& out_used) {
    std::cout << "YD2010::DeviceIoControl " << code << std::endl;
    // Rejected before any state changes, and out_used is left as the caller set it.
    if (in_len < 0 || out_len < 0) return -1;
    // A missing reply buffer holds nothing, whatever length comes with it.
    const int capacity = out_buf != nullptr ? out_len : 0;

    switch (code) {
        case yd2010::kCodeWriteSingle: {
            yd2010::SingleWrite w{};
            // Parsing comes first, so a malformed request leaves the current step and the last
            // write result alone.
            if (!yd2010::read_single_write(in_buf, in_len, w)) return -1;
            current_tab_ = yd2010::kTabWriteSingle;
            // Clears the previous outcome so that it cannot be taken for the result of this write.
            write_result_ = yd2010::kWriteNone;
            SMDSPDevice::OpenPort();
            write_expect_ = w.value;
            modbus_write_register(w.address, write_expect_);
            // Zero means that the request was handed over. Whether the meter accepted it is known
            // only once process_payload has seen the reply.
            return 0;
        }
        case yd2010::kCodeWriteMultiple: {
            yd2010::MultipleWrite w{};
            if (!yd2010::read_multiple_write(in_buf, in_len, w)) return -1;
            current_tab_ = yd2010::kTabWriteMultiple;
            write_result_ = yd2010::kWriteNone;
            SMDSPDevice::OpenPort();
            // Writing three registers sets this to 3, the count that the reply is checked against.
            write_expect_ = w.count;
            modbus_write_registers(w.start, w.count, w.values);
            return 0;
        }
        case yd2010::kCodeSignalRequest:
        case yd2010::kCodeSignalRequestByMode: {
            current_tab_ = code;
            write_result_ = yd2010::kWriteNone;
            SMDSPDevice::OpenPort();
            // Under the unicom convention 320 passes on unchecked.
            const bool check = code == yd2010::kCodeSignalRequest || b_mode_ != 1;
            // Code 310 is checked in every mode, and 320 in every mode except 1.
            if (check && !yd2010::check_signal_request(in_buf, in_len,
                                                       code == yd2010::kCodeSignalRequestByMode)) {
                return -1;
            }
            return SMDVDevice::DeviceIoControl(code, in_buf, in_len, out_buf, capacity, out_used);
        }
        case yd2010::kCodeSnapshotText: {
            // Must return before the lock below is taken, because GenJsonData locks the same
            // non-recursive mutex itself.
            GenJsonData();
            std::string text;
            {
                std::lock_guard<std::mutex> lock(json_mutex_);
                text = yd2010::compact_json(json_data_);
            }
            // Delivery works on the local copy, so the mutex is not held while the caller's buffer
            // is filled.
            return yd2010::deliver_text(text, out_buf, capacity, out_used);
        }
        case yd2010::kCodeSnapshotAddress:
            GenJsonData();
            // Hands out the address of the member itself, not a copy. The object still belongs to
            // the device and lives no longer than it does.
            return yd2010::deliver_address(&json_data_, out_buf, capacity, out_used);
        default:
            yd2010::put_write_result(write_result_, out_buf, capacity, out_used);
            return SMDVDevice::DeviceIoControl(code, in_buf, in_len, out_buf, capacity, out_used);
    }
}
