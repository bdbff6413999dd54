// The lexer of PDF syntax: token spans over a caller's byte range, never a tree,
// so that every byte of the input can be copied back unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Searches for the first byte of a small set. Where SSE2 is there, 16 bytes are
// judged at once while 16 remain before the limit; the bytes after that (and every
// byte without SSE2) one at a time, by the same rule.
namespace lex_detail {

template <class Set> inline int64_t find_first(const uint8_t* b, int64_t p, int64_t limit) {
#if defined(__SSE2__)
    while (limit - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(Set::many(x)));
        if (bits) return p + __builtin_ctz(bits);
        p += 16;
    }
#endif
    while (p < limit && !Set::one(b[p])) p++;
    return p;
}

#if defined(__SSE2__)
inline __m128i eq(__m128i x, char c) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(c));
}
#endif

// '<', '>', '(' and '%': the bytes that open or close something in a dictionary
// whose brackets do not count. '<' and '>' differ in bit 1 alone.
struct dict_bytes {
    static bool one(uint8_t c) { return (c | 2) == '>' || c == '(' || c == '%'; }
#if defined(__SSE2__)
    static __m128i many(__m128i x) {
        return _mm_or_si128(eq(_mm_or_si128(x, _mm_set1_epi8(2)), '>'),
                            _mm_or_si128(eq(x, '('), eq(x, '%')));
    }
#endif
};

// The same and '[', ']'.
struct array_bytes {
    static bool one(uint8_t c) { return dict_bytes::one(c) || c == '[' || c == ']'; }
#if defined(__SSE2__)
    static __m128i many(__m128i x) {
        return _mm_or_si128(dict_bytes::many(x), _mm_or_si128(eq(x, '['), eq(x, ']')));
    }
#endif
};

// The bytes that end a line.
struct line_end_bytes {
    static bool one(uint8_t c) { return c == '\n' || c == '\r'; }
#if defined(__SSE2__)
    static __m128i many(__m128i x) {
        return _mm_or_si128(eq(x, '\n'), eq(x, '\r'));
    }
#endif
};

// The bytes that matter inside a literal string.
struct string_bytes {
    static bool one(uint8_t c) { return c == '\\' || c == '(' || c == ')'; }
#if defined(__SSE2__)
    static __m128i many(__m128i x) {
        return _mm_or_si128(eq(x, '\\'), _mm_or_si128(eq(x, '('), eq(x, ')')));
    }
#endif
};

} // namespace lex_detail

// The first byte at or after p that is '<', '>', '(' or '%', or limit.
inline int64_t lex_find_dict_byte(const uint8_t* b, int64_t p, int64_t limit) {
    return lex_detail::find_first<lex_detail::dict_bytes>(b, p, limit);
}

// The first byte at or after p that is '<', '>', '(', '%', '[' or ']', or limit.
inline int64_t lex_find_array_byte(const uint8_t* b, int64_t p, int64_t limit) {
    return lex_detail::find_first<lex_detail::array_bytes>(b, p, limit);
}

// The CR or LF that ends the comment whose '%' is at p, or limit.
inline int64_t lex_comment_end(const uint8_t* b, int64_t p, int64_t limit) {
    return lex_detail::find_first<lex_detail::line_end_bytes>(b, p, limit);
}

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
        i = lex_detail::find_first<lex_detail::string_bytes>(b, i, limit);
        if (i >= limit) break;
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

// A cursor over [pos, limit) of buf, with room for one token handed back. Copying
// it saves the position.
struct lexer {
    const uint8_t* buf = nullptr;
    int64_t pos = 0;
    int64_t limit = 0;

    lexer() = default;
    lexer(const uint8_t* b, int64_t p, int64_t l) : buf(b), pos(p), limit(l) {}

    // The next token, comments included; tok::end at the limit.
    inline token next();
    // The next token that is not a comment.
    token next_code() {
        token t;
        do t = next();
        while (t.kind == tok::comment);
        return t;
    }
    // Hands t back: the next call of next or next_code returns it again.
    void push_back(const token& t) {
        back_ = t;
        has_back_ = true;
    }
    // Drops a handed-back token and moves pos to its start, so that it is read
    // again from the bytes (the same token, as tokens depend on the bytes alone).
    void unread() {
        if (has_back_) pos = back_.start;
        has_back_ = false;
    }

  private:
    token back_;
    bool has_back_ = false;
};

namespace lex_detail {

inline bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// The kind of the regular run [p, e): integer, real or keyword.
inline tok classify_run(const uint8_t* b, int64_t p, int64_t e) {
    int64_t i = p;
    const uint8_t c = b[i];
    if (!digit(c) && c != '+' && c != '-' && c != '.') return tok::keyword;
    if (c == '+' || c == '-') i++;
    int64_t digits = 0;
    while (i < e && digit(b[i])) i++, digits++;
    if (i == e) return digits ? tok::integer : tok::keyword;
    if (b[i] != '.') return tok::keyword;
    i++;
    while (i < e && digit(b[i])) i++, digits++;
    return i == e && digits ? tok::real : tok::keyword;
}

} // namespace lex_detail

inline token lexer::next() {
    if (has_back_) {
        has_back_ = false;
        return back_;
    }
    const uint8_t* b = buf;
    int64_t p = pos;
    while (p < limit && lex_space(b[p])) p++;
    token t;
    t.start = p;
    if (p >= limit) {
        pos = t.end = limit;
        return t;
    }
    const uint8_t c = b[p];
    int64_t e;
    if (lex_regular(c)) {
        e = lex_regular_end(b, p + 1, limit);
        t.kind = lex_detail::classify_run(b, p, e);
    } else {
        switch (c) {
        case '/':
            t.kind = tok::name;
            e = lex_regular_end(b, p + 1, limit);
            break;
        case '%':
            t.kind = tok::comment;
            e = lex_comment_end(b, p + 1, limit);
            break;
        case '(':
            e = lex_literal_end(b, p, limit);
            t.kind = e < 0 ? tok::unterminated : tok::string;
            if (e < 0) e = limit;
            break;
        case '<':
            if (p + 1 < limit && b[p + 1] == '<') {
                t.kind = tok::dict_open;
                e = p + 2;
            } else {
                e = lex_hex_end(b, p, limit);
                t.kind = e < 0 ? tok::unterminated : tok::hex_string;
                if (e < 0) e = limit;
            }
            break;
        case '>':
            if (p + 1 < limit && b[p + 1] == '>') {
                t.kind = tok::dict_close;
                e = p + 2;
            } else {
                t.kind = tok::stray;
                e = p + 1;
            }
            break;
        case '[':
            t.kind = tok::array_open;
            e = p + 1;
            break;
        case ']':
            t.kind = tok::array_close;
            e = p + 1;
            break;
        default: // ')', '{', '}'
            t.kind = tok::stray;
            e = p + 1;
            break;
        }
    }
    pos = t.end = e;
    return t;
}

// True when the name token t (its '/' included) spells name, with "#xx" escapes decoded.
inline bool name_is(const uint8_t* buf, const token& t, std::string_view name);

// True when t is the keyword kw.
inline bool keyword_is(const uint8_t* buf, const token& t, std::string_view kw) {
    return t.kind == tok::keyword && t.end - t.start == static_cast<int64_t>(kw.size()) &&
           std::memcmp(buf + t.start, kw.data(), kw.size()) == 0;
}

// The value of an integer token (sign included; digit runs wrap modulo 2^64), or the
// integer part of a real token. False for any other token.
bool token_int(const uint8_t* buf, const token& t, int64_t& out);

namespace lex_detail {

inline int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace lex_detail

inline bool name_is(const uint8_t* buf, const token& t, std::string_view name) {
    if (t.kind != tok::name) return false;
    const uint8_t* s = buf + t.start + 1;
    const int64_t n = t.end - t.start - 1;
    // An escape only shortens a name, so a shorter one never matches; the loop
    // stops at the first byte that differs, mostly the first.
    if (n < static_cast<int64_t>(name.size())) return false;
    // Of the same length, the name has no escape decoded (one would shorten it), so
    // the bytes are compared as they stand, unless the name sought holds a '#'.
    if (n == static_cast<int64_t>(name.size()) && name.find('#') == std::string_view::npos) {
        for (size_t i = 0; i < name.size(); i++)
            if (s[i] != static_cast<uint8_t>(name[i])) return false;
        return true;
    }
    size_t k = 0;
    for (int64_t i = 0; i < n; i++, k++) {
        uint8_t c = s[i];
        if (c == '#' && i + 2 < n) {
            const int hi = lex_detail::hex_digit(s[i + 1]), lo = lex_detail::hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<uint8_t>(hi * 16 + lo);
                i += 2;
            }
        }
        if (k >= name.size() || static_cast<uint8_t>(name[k]) != c) return false;
    }
    return k == name.size();
}

} // namespace folvane
