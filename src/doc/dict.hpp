// Dictionary lookup on token spans: the value of a key at the top level of a
// dictionary, iteration over its entries and over arrays, and the dictionary's end.
#pragma once

#include "doc/lexer.hpp"

#include <cstdint>
#include <string_view>

namespace folvane {

// What a value is, judged by its first tokens.
enum class val : uint8_t {
    none,       // no value: the key stood right before ">>" or the limit
    integer,    // 12, -3
    real,       // 1.5
    reference,  // N G R (both numbers unsigned)
    name,       // /Page
    string,     // (...)
    hex_string, // <...>
    array,      // [ ... ], through the matching "]"
    dict,       // << ... >>, through the matching ">>"
    keyword,    // true, false, null or any other bare word
    bad,        // a stray byte or a string the limit cut off
};

// A value as a span: its kind, its first token, and one past its last byte.
struct dict_value {
    val kind = val::none;
    token first;
    int64_t end = -1;
};

// One top-level entry: the key's name token and the value after it.
struct dict_entry {
    token key;
    dict_value value;
};

// Reads one value at the lexer's position (comments passed over) and leaves the lexer
// after it. A ">>" is not taken as a value: kind none, the lexer stays before it.
// An array is ended early by a ">>" that would close the dictionary around it, so the
// array never swallows that dictionary's end.
dict_value read_value(lexer& lx);

// The top-level entries of the dictionary whose "<<" is the first token at or after
// start (comments and space before it are passed over), below limit.
class dict_cursor {
  public:
    dict_cursor(const uint8_t* buf, int64_t start, int64_t limit);
    // The next entry; false at the dictionary's ">>" or at the limit. A token that
    // stands where a key belongs and is not a name is passed over (a composite
    // value whole).
    bool next(dict_entry& e);
    // Once next has returned false: the first '>' of the dictionary's ">>", or -1
    // when the limit came first or no dictionary opens at start.
    int64_t close() const { return close_; }
    // The position of the dictionary's "<<", or -1 when there is none.
    int64_t open() const { return open_; }

  private:
    lexer lx_;
    int64_t open_ = -1;
    int64_t close_ = -1;
    bool done_ = false;
};

// The value of key at the top level of the dictionary at start. A key inside a string,
// a comment, a nested dictionary or an array is never found. When a key stands more
// than once, the last occurrence wins, as qpdf, poppler and mupdf all read it (qpdf
// warns "last occurrence overrides earlier ones"). False when the key is absent.
bool dict_get(const uint8_t* buf, int64_t start, int64_t limit, std::string_view key,
              dict_value& out);

// The first '>' of the ">>" that closes the dictionary whose "<<" is at start, or -1.
// The same lexer rules as dict_cursor: strings, hex strings and comments may hold any
// of "<", ">", "(" and ")".
int64_t dict_end(const uint8_t* buf, int64_t start, int64_t limit);

// Typed readers of a value. Each is false when the value is of another kind.
// An integer (digit runs wrap modulo 2^64).
bool value_int(const uint8_t* buf, const dict_value& v, int64_t& out);
// An integer, or the integer part of a real.
bool value_number(const uint8_t* buf, const dict_value& v, int64_t& out);
// A reference N G R.
bool value_ref(const uint8_t* buf, const dict_value& v, int64_t& num, int64_t& gen);
// A name equal to name (without its '/'), escapes decoded.
bool value_name_is(const uint8_t* buf, const dict_value& v, std::string_view name);

// The elements of an array value, in order.
class array_cursor {
  public:
    // v must be an array read from buf.
    array_cursor(const uint8_t* buf, const dict_value& v);
    // The next element; false at the array's "]" or end.
    bool next(dict_value& e);

  private:
    lexer lx_;
};

} // namespace folvane
