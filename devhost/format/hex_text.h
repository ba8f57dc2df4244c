// Bytes as devhost shows them wherever a person or a client reads raw
// bytes: records in the event log, control payloads and replies, frame
// traces. Lower-case, two digits a byte, no separator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace devhost {

// The value of one hex digit, either case; -1 for any other character.
int hex_digit(char c);

std::string hex(const unsigned char* bytes, std::size_t length);
void append_hex(std::string& out, const unsigned char* bytes, std::size_t length);

// The bytes of `text` written as hex() writes them (either case); false
// for an odd count or a character that is not a hex digit.
bool from_hex(const std::string& text, std::vector<unsigned char>& bytes);

}  // namespace devhost
