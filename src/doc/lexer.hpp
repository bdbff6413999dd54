// The lexer of PDF syntax: token spans over a caller's byte range, never a tree,
// so that every byte of the input can be copied back unchanged.
#pragma once

#include <cstdint>
#include <string_view>

namespace folvane {

// The grammar, over bytes in [pos, limit):
//
//   space      = NUL | TAB | LF | FF | CR | SP            (VT is a regular byte)
//   delimiter  = ( ) < > [ ] { } / %
//   regular    = any other byte
//
//   comment    = "%" { byte other than CR, LF }           ends before the CR or LF
//   name       = "/" { regular }                         "#xx" (two hex digits) stands for the
//                                                        byte 0xXX when names are compared
//   integer    = [ "+" | "-" ] digit { digit }
//   real       = [ "+" | "-" ] ( digit { digit } "." { digit } | "." digit { digit } )
//   keyword    = { regular }, at least one, that is no number   (R obj endobj stream true ...)
//   string     = "(" { "\" byte | string | byte other than "(" ")" "\" } ")"
//                (parentheses balance; a backslash takes the byte after it, whatever it is;
//                a string may run over any number of lines)
//   hex string = "<" { byte other than ">" } ">"      (its contents are not judged)
//   << >> [ ]  = one token each; "<<" is read before "<", ">>" before ">"
//   stray      = ")" "{" "}" or a ">" not followed by ">": one byte that opens nothing
//
// Space between tokens is passed over. A regular run (number or keyword) always runs to
// the next space or delimiter, so "90R" is one keyword. A string or hex string cut off
// by the limit is one "unterminated" token that runs to the limit.

// Byte classes.
enum : uint8_t { cc_regular = 0, cc_space = 1, cc_delim = 2 };

struct char_class_table {
    uint8_t v[256] = {};
    constexpr char_class_table() {
        for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) v[c] = cc_space;
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
            v[static_cast<uint8_t>(c)] = cc_delim;
    }
};
inline constexpr char_class_table k_char_class{};

inline bool lex_space(uint8_t c) {
    return k_char_class.v[c] == cc_space;
}
inline bool lex_delim(uint8_t c) {
    return k_char_class.v[c] == cc_delim;
}
inline bool lex_regular(uint8_t c) {
    return k_char_class.v[c] == cc_regular;
}

enum class tok : uint8_t {
    end,          // nothing before the limit
    name,         // "/Type": the span includes the '/'
    integer,      // "-12"
    real,         // "3.5", "-.5", "4."
    string,       // "(...)": the span includes both parentheses
    hex_string,   // "<...>"
    dict_open,    // "<<"
    dict_close,   // ">>"
    array_open,   // "["
    array_close,  // "]"
    comment,      // "% ..." up to the line end, which is not part of it
    keyword,      // any other regular run
    stray,        // ")", "{", "}", a lone ">"
    unterminated, // a string or hex string that the limit cut off; runs to the limit
};

// A token: its kind and its bytes [start, end) in the buffer.
struct token {
    tok kind = tok::end;
    int64_t start = 0;
    int64_t end = 0;
};

// ---------------------------------------------------------------------------
// The primitives every reader of PDF syntax shares: each takes the position of a
// construct's first byte and gives the position one past it.

// The first byte at or after p that is not space, or limit.
inline int64_t lex_skip_space(const uint8_t* b, int64_t p, int64_t limit) {
    while (p < limit && lex_space(b[p])) p++;
    return p;
}

// One past the last byte of the regular run at p (limit at most).
inline int64_t lex_regular_end(const uint8_t* b, int64_t p, int64_t limit) {
    while (p < limit && lex_regular(b[p])) p++;
    return p;
}

// The CR or LF that ends the comment whose '%' is at p, or limit.
int64_t lex_comment_end(const uint8_t* b, int64_t p, int64_t limit);

// One past the '>' that ends the hex string whose '<' is at p, or -1 when the limit
// comes first.
int64_t lex_hex_end(const uint8_t* b, int64_t p, int64_t limit);

// One past the ')' that ends the literal string whose '(' is at p, or -1 when the
// limit comes first. on_paren(pos, depth_before) is told of every '(' and ')' that
// counts, the opening one included (depth 0); escaped ones do not count.
template <class OnParen>
inline int64_t lex_literal_end(const uint8_t* b, int64_t p, int64_t limit, OnParen&& on_paren) {
    int64_t depth = 0;
    for (int64_t i = p; i < limit; i++) {
        const uint8_t c = b[i];
        if (c == '\\') {
            i++;
        } else if (c == '(') {
            on_paren(i, depth);
            depth++;
        } else if (c == ')') {
            on_paren(i, depth);
            if (--depth == 0) return i + 1;
        }
    }
    return -1;
}
int64_t lex_literal_end(const uint8_t* b, int64_t p, int64_t limit);

// ---------------------------------------------------------------------------

// A cursor over [pos, limit) of buf. Copying it saves the position.
struct lexer {
    const uint8_t* buf = nullptr;
    int64_t pos = 0;
    int64_t limit = 0;

    lexer() = default;
    lexer(const uint8_t* b, int64_t p, int64_t l) : buf(b), pos(p), limit(l) {}

    // The next token, comments included; tok::end at the limit.
    token next();
    // The next token that is not a comment.
    token next_code() {
        token t;
        do t = next();
        while (t.kind == tok::comment);
        return t;
    }
};

// True when the name token t (its '/' included) spells name, with "#xx" escapes decoded.
bool name_is(const uint8_t* buf, const token& t, std::string_view name);

// True when t is the keyword kw.
bool keyword_is(const uint8_t* buf, const token& t, std::string_view kw);

// The value of an integer token (sign included; digit runs wrap modulo 2^64), or the
// integer part of a real token. False for any other token.
bool token_int(const uint8_t* buf, const token& t, int64_t& out);

} // namespace folvane
