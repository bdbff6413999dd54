// The lexer of PDF syntax: the scanning primitives kept out of line and the value
// of a number token (the token reader and name comparison are inline). Nothing allocates.
#include "doc/lexer.hpp"

#include <cstring>

namespace folvane {

int64_t lex_hex_end(const uint8_t* b, int64_t p, int64_t limit) {
    if (p + 1 >= limit) return -1;
    const void* gt = std::memchr(b + p + 1, '>', static_cast<size_t>(limit - p - 1));
    return gt ? static_cast<const uint8_t*>(gt) - b + 1 : -1;
}

int64_t lex_literal_end(const uint8_t* b, int64_t p, int64_t limit) {
    return lex_literal_end(b, p, limit, [](int64_t, int64_t) {});
}

bool token_int(const uint8_t* buf, const token& t, int64_t& out) {
    if (t.kind != tok::integer && t.kind != tok::real) return false;
    int64_t i = t.start;
    bool neg = false;
    if (buf[i] == '+' || buf[i] == '-') neg = buf[i++] == '-';
    uint64_t v = 0;
    while (i < t.end && lex_detail::digit(buf[i]))
        v = v * 10u + static_cast<uint64_t>(buf[i++] - '0');
    out = static_cast<int64_t>(neg ? uint64_t{0} - v : v);
    return true;
}

} // namespace folvane
