// The bytes a PDF string token stands for: a literal string's escapes undone,
// a hex string's digits read; and bytes written back as a hex string.
#pragma once

#include "doc/lexer.hpp"

#include <cstdint>
#include <string>

namespace folvane {

// The bytes of the string or hex-string token t of b (its delimiters included in
// t); false when t is neither.
bool string_bytes_of(const uint8_t* b, const token& t, std::string& out);

// Appends s as a hex string "<...>".
void append_hex_string(std::string& out, std::string_view s);

} // namespace folvane
