// Byte-level scanning primitives over a caller's buffer: character classes, keywords
// and integers. Pure functions; limits are exclusive, -1 means none.
#pragma once

#include "doc/lexer.hpp"

#include <cstdint>

namespace folvane {

// PDF whitespace: NUL, TAB, LF, FF, CR, SP (not VT), the lexer's space class.
inline bool is_pdf_ws(uint8_t c) {
    return lex_space(c);
}
// ASCII white space: SP, TAB, LF, VT, FF, CR (not NUL).
inline bool is_ascii_ws(uint8_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
inline bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_alnum(uint8_t c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Advances pos over PDF whitespace while below limit.
inline int64_t skip_ws(const uint8_t* buf, int64_t pos, int64_t limit) {
    while (pos < limit && is_pdf_ws(buf[pos])) pos++;
    return pos;
}

// First whole keyword at or after start (negative start searches from 0), or -1.
int64_t find_kw(const uint8_t* buf, int64_t limit, int64_t start, const char* kw);

// True if the whole keyword stands exactly at pos.
bool kw_at(const uint8_t* buf, int64_t pos, int64_t limit, const char* kw);

// The integer at *cursor after PDF whitespace (optional '-'), or -1; the
// cursor moves past the digits only on success. Digit runs wrap modulo 2^64.
int64_t parse_int_at(const uint8_t* buf, int64_t limit, int64_t* cursor);

// Like parse_int_at but accepts '+', and moves the cursor on failure too.
int64_t read_int_adv(const uint8_t* buf, int64_t limit, int64_t* cursor);

} // namespace folvane
