// The request and reply layouts of the device's control codes, apart from the
// device state they drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yd2010 {

constexpr int kCodeWriteSingle = 206;
constexpr int kCodeWriteMultiple = 210;
constexpr int kCodeSignalRequest = 310;
constexpr int kCodeSignalRequestByMode = 320;
constexpr int kCodeSnapshotText = 801;
constexpr int kCodeSnapshotAddress = 803;

// Modbus function 16 carries at most this many registers in one request.
constexpr int kMaxWriteRegisters = 123;

// Word 0: register address; word 1: the value.
struct SingleWrite {
    int address;
    int value;
};
// false when the request is shorter than its two words.
bool read_single_write(const void* in_buf, int in_len, SingleWrite& out);

// Word 0: first register; words 1..n: the values. An odd last byte is ignored.
struct MultipleWrite {
    int start;
    int count;
    const unsigned short* values;  // into the request, or into `aligned` when it is misaligned
    std::vector<unsigned short> aligned;
};
// false when the request holds no value to write, or more than one
// request of function 16 carries: nothing of it could reach the meter.
bool read_multiple_write(const void* in_buf, int in_len, MultipleWrite& out);

// A signal request is JSON text with the member "signal_id". false when the
// text does not parse. A value that is neither an object nor null makes the
// member lookup throw, and with `read_text` so does a "signal_id" that has no
// text form: the caller learns what is wrong with its request.
bool check_signal_request(const void* in_buf, int in_len, bool read_text);

// Copies `text` when it fits; either way `out_used` tells the size needed.
int deliver_text(const std::string& text, void* out_buf, int capacity, int& out_used);

// The address at the target's pointer width.
int deliver_address(const void* address, void* out_buf, int capacity, int& out_used);

// The last write's outcome in the first four bytes, when they fit.
void put_write_result(int write_result, void* out_buf, int capacity, int& out_used);

}  // namespace yd2010
