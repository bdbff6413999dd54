// Dictionary lookup on token spans: the value of a key at the top level of a
// dictionary, iteration over its entries and over arrays, and the dictionary's end.
#pragma once

#include "doc/lexer.hpp"

#include <cstdint>
#include <string>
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
// The same for a value whose first token was just read from lx.
dict_value read_value_after(lexer& lx, const token& first);

// The top-level entries of the dictionary whose "<<" is the first token at or after
// start (comments and space before it are passed over), below limit.
class dict_cursor {
  public:
    dict_cursor(const uint8_t* buf, int64_t start, int64_t limit);
    // The next entry; false at the dictionary's ">>" or at the limit. A token that
    // stands where a key belongs and is not a name is passed over (a composite
    // value whole).
    bool next(dict_entry& e);
    // The next key alone, as next finds it; value() then reads its value, which is
    // otherwise passed over (faster: it is not read as tokens) by the next call.
    bool next_key(token& key);
    dict_value value();
    // Reads the value of the key next_key returned as an array, calling f with each
    // element in order, in one pass; false (the value read and dropped) when it is
    // no array. The elements are those array_cursor gives over value().
    template <class F> bool elements(F&& f);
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
    bool value_pending_ = false;
    void skip_value();
    bool next_key_slow(token& key);
    dict_value value_slow();
    bool quick_reference(dict_value& v);
};

namespace dict_detail {

// p just after a run of digits: the position after " G R" when those stand there
// as plain tokens (space, digits, space, R with no regular byte after it), else p.
[[gnu::always_inline]] inline int64_t after_generation_and_r(const uint8_t* b, int64_t p,
                                                             int64_t limit) {
    // " 0 R" as nearly every file writes it, then the general form.
    if (limit - p >= 4 && b[p] == ' ' && b[p + 1] == '0' && b[p + 2] == ' ' && b[p + 3] == 'R' &&
        (limit - p == 4 || !lex_regular(b[p + 4])))
        return p + 4;
    if (p >= limit || !lex_space(b[p])) return p;
    int64_t g = lex_skip_space(b, p, limit), e = g;
    while (e < limit && b[e] >= '0' && b[e] <= '9') e++;
    if (e == g || e >= limit || !lex_space(b[e])) return p;
    const int64_t r = lex_skip_space(b, e, limit);
    if (r >= limit || b[r] != 'R' || (r + 1 < limit && lex_regular(b[r + 1]))) return p;
    return r + 1;
}

} // namespace dict_detail

// A name, the commonest value of the keys looked up, is read from the bytes: the
// same span and kind as the token reader gives.
inline dict_value dict_cursor::value() {
    value_pending_ = false;
    lx_.unread();
    const int64_t p = lex_skip_space(lx_.buf, lx_.pos, lx_.limit);
    if (p < lx_.limit && lx_.buf[p] == '/') {
        dict_value v;
        v.kind = val::name;
        v.first = token{tok::name, p, lex_regular_end(lx_.buf, p + 1, lx_.limit)};
        v.end = lx_.pos = v.first.end;
        return v;
    }
    lx_.pos = p;
    return value_slow();
}

// The common case inline: a value that is one regular run, a name or a plain
// reference (or none pending), then a key or the dictionary's ">>". Anything else
// goes to next_key_slow from where this stopped, which finds what it would have
// found from the start.
inline bool dict_cursor::next_key(token& key) {
    if (done_) return false;
    lx_.unread();
    const uint8_t* b = lx_.buf;
    const int64_t limit = lx_.limit;
    int64_t p = lx_.pos;
    if (value_pending_) {
        p = lex_skip_space(b, p, limit);
        if (p >= limit) return next_key_slow(key);
        const uint8_t c = b[p];
        if (c != '/' && !lex_regular(c)) {
            lx_.pos = p;
            return next_key_slow(key);
        }
        p = lex_regular_end(b, p + 1, limit);
        if (c >= '0' && c <= '9') p = dict_detail::after_generation_and_r(b, p, limit);
        value_pending_ = false;
    }
    p = lex_skip_space(b, p, limit);
    if (p < limit && b[p] == '/') {
        key = token{tok::name, p, lex_regular_end(b, p + 1, limit)};
        lx_.pos = key.end;
        value_pending_ = true;
        return true;
    }
    if (p + 1 < limit && b[p] == '>' && b[p + 1] == '>') {
        close_ = p;
        lx_.pos = p + 2;
        done_ = true;
        return false;
    }
    lx_.pos = p;
    return next_key_slow(key);
}

template <class F> bool dict_cursor::elements(F&& f) {
    value_pending_ = false;
    const token t = lx_.next_code();
    if (t.kind != tok::array_open) {
        read_value_after(lx_, t);
        return false;
    }
    for (;;) {
        dict_value quick;
        if (quick_reference(quick)) {
            f(quick);
            continue;
        }
        const token u = lx_.next_code();
        if (u.kind == tok::end || u.kind == tok::array_close) return true;
        if (u.kind == tok::dict_close) {
            lx_.push_back(u); // the array ends early, at the dictionary's ">>"
            return true;
        }
        f(read_value_after(lx_, u));
    }
}

// The value of key at the top level of the dictionary at start. A key inside a string,
// a comment, a nested dictionary or an array is never found. When a key stands more
// than once, the last occurrence wins, as qpdf, poppler and mupdf all read it (qpdf
// warns "last occurrence overrides earlier ones"). False when the key is absent.
bool dict_get(const uint8_t* buf, int64_t start, int64_t limit, std::string_view key,
              dict_value& out);

// The first '>' of the ">>" that closes the dictionary whose "<<" is at start, or -1
// (also when no "<<" stands at start).
// The same lexer rules as dict_cursor: strings, hex strings and comments may hold any
// of "<", ">", "(" and ")". The keyword "endobj" ends the object and so the search:
// a dictionary left open there does not close in a later object (-1). An "endobj" in
// a string, a hex string, a comment or a name is no keyword and stops nothing.
int64_t dict_end(const uint8_t* buf, int64_t start, int64_t limit);

// The "endobj" keywords a walk through code meets, for walks that pass over runs of
// code many bytes at a time: the bytes are searched ahead of the walk in windows that
// double with each search, so that the search costs a small multiple of the walk.
class endobj_ahead {
  public:
    endobj_ahead(const uint8_t* buf, int64_t limit) : b_(buf), limit_(limit) {}
    // The first "endobj" that would read as the keyword starting in [p, q), or -1;
    // over the calls p never goes back. The bytes in [p, q) must be code (no string,
    // hex string or comment), as the walk knows them.
    int64_t in(int64_t p, int64_t q) {
        if (q <= p) return -1;
        if (next_ >= p) return next_ < q ? next_ : -1;
        if (q <= hi_) return -1;
        return search(p > hi_ ? p : hi_, q);
    }

  private:
    const uint8_t* b_;
    int64_t limit_;
    int64_t hi_ = 0; // starts below hi_ were searched: only next_ is one of them
    int64_t next_ = -1;
    int64_t window_ = 64;
    int64_t search(int64_t s, int64_t q);
};

// The bytes that close what the text [from, to) of buf, read from its first byte,
// leaves open at its end, so that a keyword written after them reads as one: a line
// end for a comment, a ')' for each level of a string (a line end first where the
// string's last byte is a backslash, which would take the first ')' in), a '>' for a
// hex string; empty when nothing is open.
std::string text_closers(const uint8_t* buf, int64_t from, int64_t to);

// Typed readers of a value. Each is false when the value is of another kind.
// An integer (digit runs wrap modulo 2^64).
bool value_int(const uint8_t* buf, const dict_value& v, int64_t& out);
// An integer, or the integer part of a real.
bool value_number(const uint8_t* buf, const dict_value& v, int64_t& out);
// A reference N G R.
bool value_ref(const uint8_t* buf, const dict_value& v, int64_t& num, int64_t& gen);
// A name equal to name (without its '/'), escapes decoded.
inline bool value_name_is(const uint8_t* buf, const dict_value& v, std::string_view name) {
    return v.kind == val::name && name_is(buf, v.first, name);
}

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

// The name /FlateDecode or its abbreviation /Fl.
inline bool value_is_flate(const uint8_t* buf, const dict_value& v) {
    return value_name_is(buf, v, "FlateDecode") || value_name_is(buf, v, "Fl");
}

// True when the /Filter of the dictionary at start names Flate, or is an array
// that holds it: how object streams are recognised as compressed.
bool filter_is_flate(const uint8_t* buf, int64_t start, int64_t limit);

} // namespace folvane
