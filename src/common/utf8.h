#pragma once
// Counting in UTF-8 text without decoding it; invalid bytes count as one character each.
#include <cstddef>
#include <string_view>

namespace common {

// Bytes of the sequence a lead byte starts: 2 to 4 for a lead byte, 1 for an ASCII byte and
// for any byte that cannot start a sequence.
std::size_t utf8_seq_len(unsigned char lead);

// Code points of a text: every byte but a continuation byte starts one.
std::size_t code_points(std::string_view text);

}  // namespace common
