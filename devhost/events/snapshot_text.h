// A device's snapshot as the event log and MQTT carry it: the plug-in's own
// text (its profile's snapshot code), in the form devhost writes JSON
// (compact, UTF-8 as it is, numbers as format/number_text.h writes them),
// without building it into values and back every cycle.
#pragma once

#include <cstddef>
#include <string>

namespace devhost {

// `text` in devhost's form when it is one JSON object on one line that
// differs from that form only in how it escapes characters beyond ASCII
// (jsoncpp's FastWriter writes them as \uXXXX, devhost as UTF-8), in how
// it writes numbers with a fraction or an exponent (FastWriter: 17 digits,
// 397.16000366210938; devhost: 397.16), and in one trailing line feed;
// false for anything else, `out` then unspecified.
bool rewrite_compact_snapshot(const char* text, std::size_t length, std::string& out);

// Any plug-in's snapshot text in devhost's form: rewritten as above where
// it can be, else parsed and written again. False when it is not a JSON
// object at all; `error` then says what is wrong with it.
bool snapshot_json_text(const char* text, std::size_t length, std::string& out, std::string& error);

}  // namespace devhost
