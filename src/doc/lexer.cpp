// The lexer of PDF syntax: the token reader and the comparisons of names,
// keywords and numbers on token spans. Nothing here allocates.
#include "doc/lexer.hpp"

#include <cstring>

namespace folvane {

namespace {

inline int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// The kind of the regular run [p, e): integer, real or keyword.
tok classify_run(const uint8_t* b, int64_t p, int64_t e) {
    int64_t i = p;
    if (b[i] == '+' || b[i] == '-') i++;
    int64_t digits = 0;
    while (i < e && digit(b[i])) i++, digits++;
    if (i == e) return digits ? tok::integer : tok::keyword;
    if (b[i] != '.') return tok::keyword;
    i++;
    while (i < e && digit(b[i])) i++, digits++;
    return i == e && digits ? tok::real : tok::keyword;
}

} // namespace

int64_t lex_comment_end(const uint8_t* b, int64_t p, int64_t limit) {
    for (int64_t i = p; i < limit; i++)
        if (b[i] == '\n' || b[i] == '\r') return i;
    return limit;
}

int64_t lex_hex_end(const uint8_t* b, int64_t p, int64_t limit) {
    if (p + 1 >= limit) return -1;
    const void* gt = std::memchr(b + p + 1, '>', static_cast<size_t>(limit - p - 1));
    return gt ? static_cast<const uint8_t*>(gt) - b + 1 : -1;
}

int64_t lex_literal_end(const uint8_t* b, int64_t p, int64_t limit) {
    return lex_literal_end(b, p, limit, [](int64_t, int64_t) {});
}

token lexer::next() {
    const uint8_t* b = buf;
    int64_t p = lex_skip_space(b, pos, limit);
    token t;
    t.start = p;
    if (p >= limit) {
        pos = t.end = limit;
        return t;
    }
    const uint8_t c = b[p];
    int64_t e;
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
    case ')':
    case '{':
    case '}':
        t.kind = tok::stray;
        e = p + 1;
        break;
    default:
        e = lex_regular_end(b, p, limit);
        t.kind = classify_run(b, p, e);
        break;
    }
    pos = t.end = e;
    return t;
}

bool name_is(const uint8_t* buf, const token& t, std::string_view name) {
    if (t.kind != tok::name) return false;
    const uint8_t* s = buf + t.start + 1;
    const int64_t n = t.end - t.start - 1;
    // Most names hold no escape: one comparison of the bytes.
    if (!std::memchr(s, '#', static_cast<size_t>(n)))
        return n == static_cast<int64_t>(name.size()) &&
               std::memcmp(s, name.data(), name.size()) == 0;
    size_t k = 0;
    for (int64_t i = 0; i < n; i++, k++) {
        uint8_t c = s[i];
        if (c == '#' && i + 2 < n) {
            const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<uint8_t>(hi * 16 + lo);
                i += 2;
            }
        }
        if (k >= name.size() || static_cast<uint8_t>(name[k]) != c) return false;
    }
    return k == name.size();
}

bool keyword_is(const uint8_t* buf, const token& t, std::string_view kw) {
    return t.kind == tok::keyword && t.end - t.start == static_cast<int64_t>(kw.size()) &&
           std::memcmp(buf + t.start, kw.data(), kw.size()) == 0;
}

bool token_int(const uint8_t* buf, const token& t, int64_t& out) {
    if (t.kind != tok::integer && t.kind != tok::real) return false;
    int64_t i = t.start;
    bool neg = false;
    if (buf[i] == '+' || buf[i] == '-') neg = buf[i++] == '-';
    uint64_t v = 0;
    while (i < t.end && digit(buf[i])) v = v * 10u + static_cast<uint64_t>(buf[i++] - '0');
    out = static_cast<int64_t>(neg ? uint64_t{0} - v : v);
    return true;
}

} // namespace folvane
