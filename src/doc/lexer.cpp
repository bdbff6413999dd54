// The lexer of PDF syntax: the scanning primitives kept out of line (the token
// reader and the comparisons on token spans are inline). Nothing allocates.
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

} // namespace folvane
