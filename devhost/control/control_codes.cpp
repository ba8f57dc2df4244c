#include "devhost/control/control_codes.h"

#include <map>

namespace devhost {

namespace {

struct TypeCodes {
    std::map<int, ControlCodeForm> codes;
    ControlCodeForm other;  // every code the device leaves to its base class
    int snapshot_text;
    int write_outcome;  // one of the codes `other` serves
};

// The YD2010 (yd2010.so): its writes, signal requests and snapshots; every
// other code answers with the outcome of the last write.
const TypeCodes kYd2010 = {
    {
        {206, {PayloadForm::Words, ReplyForm::Hex, true}},
        {210, {PayloadForm::Words, ReplyForm::Hex, true}},
        {310, {PayloadForm::Text, ReplyForm::Hex, false}},
        {320, {PayloadForm::Text, ReplyForm::Hex, false}},
        {801, {PayloadForm::Hex, ReplyForm::Text, false}},
        {803, {PayloadForm::Hex, ReplyForm::Hex, false}},
    },
    {PayloadForm::Hex, ReplyForm::WriteOutcome, false},
    801,
    0,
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

int snapshot_text_code(const std::string& device_type) {
    const TypeCodes* t = codes_of(device_type);
    return t == nullptr ? 0 : t->snapshot_text;
}

std::optional<int> write_outcome_code(const std::string& device_type) {
    const TypeCodes* t = codes_of(device_type);
    if (t == nullptr) return std::nullopt;
    return t->write_outcome;
}

}  // namespace devhost
