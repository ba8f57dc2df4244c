/*
 * Answers questions about a device's control codes from its type's profile. control_refusal builds
 * on control_code_form and snapshot_text_code; a null profile gets default forms, 0, an empty
 * string or no value, so callers need no check of their own.
 */
#include "devhost/profile/control_codes.h"

namespace devhost {

ControlCodeForm control_code_form(const DeviceProfile* profile, int code) {
    if (profile == nullptr) return {};
    const auto it = profile->codes.find(code);
    return it == profile->codes.end() ? profile->other : it->second;
}

std::string control_refusal(const DeviceProfile* profile, int code, std::size_t payload_bytes) {
    const ControlCodeForm form = control_code_form(profile, code);
    if (form.reply == ReplyForm::Address) {
        // The refusal points to the text code as a way out, but just when the profile has one,
        // since 0 means none.
        const int text = snapshot_text_code(profile);
        return "code " + std::to_string(code) + " answers with an address in devhost's memory, " +
               "which means nothing outside devhost and is not handed out" +
               (text != 0 ? "; code " + std::to_string(text) + " gives the snapshot as text" : "");
    }
    // The first word is the first register's address, the values follow.
    const std::size_t values = payload_bytes / 2 > 0 ? payload_bytes / 2 - 1 : 0;
    // With max_values 123, 248 bytes are 124 words, so 123 values, and pass; 250 bytes hold 124
    // and are refused. A max_values of 0 skips the test.
    if (form.max_values != 0 && values > form.max_values) {
        return "code " + std::to_string(code) + " writes at most " +
               std::to_string(form.max_values) +
               " registers in one request (Modbus function 16 carries no more); this one holds " +
               std::to_string(values) + " values after the first register's address";
    }
    return "";
}

int snapshot_text_code(const DeviceProfile* profile) {
    return profile == nullptr ? 0 : profile->snapshot_text_code;
}

std::string snapshot_time_member(const DeviceProfile* profile) {
    return profile == nullptr ? std::string() : profile->snapshot_time_member;
}

std::optional<int> write_outcome_code(const DeviceProfile* profile) {
    if (profile == nullptr) return std::nullopt;
    return profile->write_outcome_code;
}

}  // namespace devhost
