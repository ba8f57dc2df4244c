// Lenient reading of device settings: the host's configuration tools write
// numbers sometimes as JSON numbers and sometimes as strings, and leave
// unused members out or null. Every member is therefore read through its
// text form.
#pragma once

#include <string>

#include <json/value.h>

namespace yd2010 {

// A member counts as given when it exists and is not null. Looking up an
// absent member of a const object yields null, so one test covers both.
inline bool is_given(const Json::Value& member) { return !member.isNull(); }

// The leading integer of the text as atoi reads it (optional blanks and sign,
// then digits; 0 when there are none). A number outside int saturates at the
// nearest bound instead of wrapping, so "4294967299" cannot turn into 3.
int setting_int(const std::string& text);

// The leading number of the text as atof reads it, narrowed to float.
float setting_float(const std::string& text);

}  // namespace yd2010
