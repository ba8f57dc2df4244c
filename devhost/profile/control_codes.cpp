#include "devhost/profile/control_codes.h"

#include <map>

namespace devhost {

namespace {

struct TypeCodes {
    std::map<int, ControlCodeForm> codes;
    ControlCodeForm other;  // every code the device leaves to its base class
    int snapshot_text;
    int write_outcome;  // one of the codes `other` serves
    const char* snapshot_time;
};

// Modbus function 16 carries at most this many registers.
constexpr std::size_t kMaxWriteRegisters = 123;

// The YD2010 (yd2010.so): its writes, signal requests and snapshots; every
// other code answers with the outcome of the last write. 803 hands an
// in-process host the address of the device's snapshot object.
const TypeCodes kYd2010 = {
    {
        {206, {PayloadForm::Words, ReplyForm::Hex, true}},
        {210, {PayloadForm::Words, ReplyForm::Hex, true, kMaxWriteRegisters}},
        {310, {PayloadForm::Text, ReplyForm::Hex, false}},
        {320, {PayloadForm::Text, ReplyForm::Hex, false}},
        {801, {PayloadForm::Hex, ReplyForm::Text, false}},
        {803, {PayloadForm::Hex, ReplyForm::Address, false}},
    },
    {PayloadForm::Hex, ReplyForm::WriteOutcome, false},
    801,
    0,
    "更新时间",
};

const TypeCodes* codes_of(const std::string& device_type) {
    static const std::map<std::string, const TypeCodes*> types = {{"yd2010", &kYd2010}};
    const auto it = types.find(device_type);
    return it == types.end() ? nullptr : it->second;
}

}  // namespace

ControlCodeForm control_code_form(const std::string& device_type, int code) {
    const TypeCodes* t = codes_of(device_type);
    if (t == nullptr) return {PayloadForm::Hex, ReplyForm::Hex, false};
    const auto it = t->codes.find(code);
    return it == t->codes.end() ? t->other : it->second;
}

std::string control_refusal(const std::string& device_type, int code, std::size_t payload_bytes) {
    const ControlCodeForm form = control_code_form(device_type, code);
    if (form.reply == ReplyForm::Address) {
        const int text = snapshot_text_code(device_type);
        return "code " + std::to_string(code) + " answers with an address in devhost's memory, " +
               "which means nothing outside devhost and is not handed out" +
               (text != 0 ? "; code " + std::to_string(text) + " gives the snapshot as text" : "");
    }
    // The first word is the first register's address, the values follow.
    const std::size_t values = payload_bytes / 2 > 0 ? payload_bytes / 2 - 1 : 0;
    if (form.max_values != 0 && values > form.max_values) {
        return "code " + std::to_string(code) + " writes at most " +
               std::to_string(form.max_values) +
               " registers in one request (Modbus function 16 carries no more); this one holds " +
               std::to_string(values) + " values after the first register's address";
    }
    return "";
}

int snapshot_text_code(const std::string& device_type) {
    const TypeCodes* t = codes_of(device_type);
    return t == nullptr ? 0 : t->snapshot_text;
}

const char* snapshot_time_member(const std::string& device_type) {
    const TypeCodes* t = codes_of(device_type);
    return t == nullptr ? "" : t->snapshot_time;
}

std::optional<int> write_outcome_code(const std::string& device_type) {
    const TypeCodes* t = codes_of(device_type);
    if (t == nullptr) return std::nullopt;
    return t->write_outcome;
}

}  // namespace devhost
