// How devhost writes a number, in every output alike: the history's CSV,
// text and JSON lines, the web API and its CSV, MQTT, /metrics and the live
// view all show one reading as the same text.
#pragma once

#include <cstddef>
#include <string>

namespace devhost {

// Room for any number's text.
constexpr std::size_t kNumberTextSize = 32;

// The shortest text that reads back as the same number:
// - a whole number below 2^53 as its digits ("246", "10000000000"), which
//   read back exactly as a float and as a double alike;
// - a double that is exactly a float's value as the shortest text that
//   reads back as that float: the meter's readings are single precision,
//   and 397.16f is "397.16", not the "397.16000366210938" of its double;
// - any other double as the shortest text that reads back as that double;
// - zero with its sign ("-0"), and "nan", "inf" and "-inf", which each
//   output writes as its format allows (JSON null, an empty CSV field,
//   Prometheus's NaN and +Inf).
// Writes into `buf` (kNumberTextSize bytes) and returns the text's end.
char* write_number(double v, char* buf);
std::string number_text(double v);

}  // namespace devhost
