// Byte-level scanning primitives over a caller's buffer: keywords, names,
// dictionary closes and integers. Pure functions; limits are exclusive, -1 means none.
#pragma once

#include <cstdint>

namespace folvane {

// PDF whitespace: NUL, TAB, LF, FF, CR, SP (not VT).
inline bool is_pdf_ws(uint8_t c) {
    return c == ' ' || c == '\t' || (c <= 0x0D && ((0x3401u >> c) & 1u));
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

// Skips the literal string whose '(' is at p: the position after its closing
// ')', or -1 when it is unterminated or closes on the last byte before limit;
// -2 when more than budget bytes would be walked.
int64_t skip_literal(const uint8_t* buf, int64_t p, int64_t limit, int64_t budget = INT64_MAX);

// First whole keyword at or after start (negative start searches from 0), or -1.
int64_t find_kw(const uint8_t* buf, int64_t limit, int64_t start, const char* kw);

// 1 if the whole keyword stands exactly at pos, else 0.
int kw_at(const uint8_t* buf, int64_t pos, int64_t limit, const char* kw);

// The '/' of the first whole name at or after start, below min(length, end), or -1.
int64_t find_name(const uint8_t* buf, int64_t length, int64_t start, int64_t end, const char* name);

// Like find_name, counting only names at dictionary depth 0 or 1, outside
// strings and comments.
int64_t find_name_top(const uint8_t* buf, int64_t length, int64_t start, int64_t end,
                      const char* name);

// The first '>' of the ">>" that closes the dictionary opened at start, or -1.
int64_t find_dict_close(const uint8_t* buf, int64_t start, int64_t limit);

// The "stream" keyword after the dictionary opened at start (only PDF
// whitespace between), or -1.
int64_t dict_stream_kw(const uint8_t* buf, int64_t limit, int64_t start);

// The integer at *cursor after PDF whitespace (optional '-'), or -1; the
// cursor moves past the digits only on success. Digit runs wrap modulo 2^64.
int64_t parse_int_at(const uint8_t* buf, int64_t limit, int64_t* cursor);

// Like parse_int_at but accepts '+', and moves the cursor on failure too.
int64_t read_int_adv(const uint8_t* buf, int64_t limit, int64_t* cursor);

} // namespace folvane
