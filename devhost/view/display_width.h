// How many columns a text takes on a terminal, counted from its UTF-8 as a
// terminal draws it: East Asian wide and fullwidth characters take two,
// combining marks none. The table is devhost's own rather than wcwidth()'s,
// which counts by the process's locale: a service started without a UTF-8
// one would count every such character as unprintable.
#pragma once

#include <string>
#include <string_view>

namespace devhost {

int code_point_width(char32_t c);
int display_width(std::string_view utf8);
// The longest start of `utf8` that takes at most `columns`, never half of a
// character.
std::string clip_to_width(std::string_view utf8, int columns);
// `text` with every byte a terminal could take as a command replaced by
// '?': control characters (ESC among them), C1 controls and bytes that are
// not UTF-8, which an 8-bit terminal reads as C1. A device's text then
// cannot move the cursor or rewrite the view.
std::string printable(std::string_view text);

}  // namespace devhost
