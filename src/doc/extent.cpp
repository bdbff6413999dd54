// The shared rules of an object's extent: the forward header, the start of a
// stream's data and the end of line before "endstream".
#include "doc/extent.hpp"

#include "doc/scan.hpp"

#include <algorithm>
#include <cstring>

namespace folvane {

namespace {

constexpr int64_t k_max_digits = 18;

// The decimal number at p (digits only), or -1 when there is none or it is too long;
// p moves past the digits.
int64_t digits_at(const uint8_t* b, int64_t len, int64_t& p) {
    const int64_t from = p;
    int64_t v = 0;
    while (p < len && is_digit(b[p])) {
        if (p - from == k_max_digits) return -1;
        v = v * 10 + (b[p++] - '0');
    }
    return p > from ? v : -1;
}

} // namespace

int64_t header_at(const uint8_t* b, int64_t len, int64_t p, int64_t& num, int64_t& gen) {
    if (p < 0 || p >= len) return -1;
    int64_t q = p;
    const int64_t n = digits_at(b, len, q);
    if (n < 0 || q >= len || !is_ascii_ws(b[q])) return -1;
    while (q < len && is_ascii_ws(b[q])) q++;
    const int64_t g = digits_at(b, len, q);
    if (g < 0 || q >= len || !is_ascii_ws(b[q])) return -1;
    while (q < len && is_ascii_ws(b[q])) q++;
    if (!kw_at(b, q, len, "obj")) return -1;
    num = n;
    gen = g;
    return q + 3;
}

int64_t stream_data_start(const uint8_t* b, int64_t len, int64_t s) {
    int64_t k = s + 6;
    if (k >= len) return k;
    int64_t j = k;
    while (j < len && (b[j] == ' ' || b[j] == '\t')) j++;
    if (j < len) {
        if (b[j] == '\r') return (j + 1 < len && b[j + 1] == '\n') ? j + 2 : j + 1;
        if (b[j] == '\n') return j + 1;
    }
    return k + 1;
}

bool stream_ends_at(const uint8_t* b, int64_t len, int64_t q) {
    if (q < 0 || q >= len) return false;
    if (q + 9 <= len && std::memcmp(b + q, "endstream", 9) == 0) return true;
    int64_t p = q;
    if (q + 3 <= len && std::memcmp(b + q, "end", 3) == 0 &&
        !(q + 6 <= len && std::memcmp(b + q, "endobj", 6) == 0)) {
        // What is left of the keyword: at most its nine bytes, up to white space.
        const int64_t lim = std::min<int64_t>(len, q + 9);
        p = q + 3;
        while (p < lim && !is_ascii_ws(b[p])) p++;
        if (p < len && !is_ascii_ws(b[p])) return false;
        while (p < len && is_ascii_ws(b[p])) p++;
    }
    return kw_at(b, p, len, "endobj");
}

int64_t data_end_at_endstream(const uint8_t* b, int64_t start, int64_t e) {
    if (e > start && b[e - 1] == '\n') return e - 2 >= start && b[e - 2] == '\r' ? e - 2 : e - 1;
    if (e > start && b[e - 1] == '\r') return e - 1;
    return e;
}

} // namespace folvane
