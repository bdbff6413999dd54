// Byte-level scanning primitives: keyword search and integer reading.
// Every search is bounded by an exclusive limit and never allocates.
#include "doc/scan.hpp"

#include <cstring>

namespace folvane {

namespace {

// Reads a run of digits at *i (at least one digit is there), wrapping modulo 2^64.
inline uint64_t read_digits(const uint8_t* buf, int64_t limit, int64_t* i) {
    uint64_t v = 0;
    int64_t p = *i;
    while (p < limit && is_digit(buf[p])) {
        v = v * 10u + static_cast<uint64_t>(buf[p] - '0');
        p++;
    }
    *i = p;
    return v;
}

// The signed value of a wrapped magnitude, negated modulo 2^64 when neg.
inline int64_t to_signed(uint64_t v, bool neg) {
    return static_cast<int64_t>(neg ? (uint64_t{0} - v) : v);
}

// The position in kw of its byte least frequent in PDF text, so that a search
// for it stops at as few false candidates as possible.
int64_t rarest_byte(const char* kw, size_t kl) {
    static constexpr const char* order = "jqxzkvbywgpfmuclhdrsnioate";
    int64_t best = 0;
    const char* best_rank = nullptr;
    for (size_t j = 0; j < kl; j++) {
        const char* rank = std::strchr(order, kw[j]);
        if (kw[j] == '\0' || !rank) return static_cast<int64_t>(j); // not a lower-case letter: rare
        if (!best_rank || rank < best_rank) {
            best_rank = rank;
            best = static_cast<int64_t>(j);
        }
    }
    return best;
}

} // namespace

int64_t find_kw(const uint8_t* buf, int64_t limit, int64_t start, const char* kw) {
    const size_t kl = std::strlen(kw);
    const auto k = static_cast<int64_t>(kl);
    int64_t i = start < 0 ? 0 : start;
    if (kl == 0) {
        // An empty keyword stands wherever no alphanumeric touches it.
        for (; i <= limit; i++)
            if ((i == 0 || !is_alnum(buf[i - 1])) && (i == limit || !is_alnum(buf[i]))) return i;
        return -1;
    }
    // Candidates are found by the keyword's rarest letter with memchr, which
    // outruns memmem and, unlike it, reads only up to the match it returns.
    const int64_t r = rarest_byte(kw, kl);
    while (i + k <= limit) {
        const void* hit = std::memchr(buf + i + r, static_cast<uint8_t>(kw[r]),
                                      static_cast<size_t>(limit - k - i + 1));
        if (!hit) return -1;
        int64_t p = static_cast<const uint8_t*>(hit) - buf - r;
        if (std::memcmp(buf + p, kw, kl) == 0 && (p == 0 || !is_alnum(buf[p - 1])) &&
            (p + k == limit || !is_alnum(buf[p + k])))
            return p;
        i = p + 1;
    }
    return -1;
}

bool kw_at(const uint8_t* buf, int64_t pos, int64_t limit, const char* kw) {
    const size_t kl = std::strlen(kw);
    const auto k = static_cast<int64_t>(kl);
    if (pos < 0 || pos + k > limit) return false;
    if (std::memcmp(buf + pos, kw, kl) != 0) return false;
    if (pos > 0 && is_alnum(buf[pos - 1])) return false;
    return pos + k == limit || !is_alnum(buf[pos + k]);
}

int64_t parse_int_at(const uint8_t* buf, int64_t limit, int64_t* cursor) {
    int64_t i = *cursor;
    if (i < 0 || i >= limit) return -1;
    i = skip_ws(buf, i, limit);
    if (i >= limit) return -1;
    bool neg = false;
    if (buf[i] == '-') {
        neg = true;
        if (++i >= limit) return -1;
    }
    if (!is_digit(buf[i])) return -1;
    uint64_t v = read_digits(buf, limit, &i);
    *cursor = i;
    return to_signed(v, neg);
}

int64_t read_int_adv(const uint8_t* buf, int64_t limit, int64_t* cursor) {
    int64_t i = *cursor;
    if (i < 0 || i >= limit) return -1;
    i = skip_ws(buf, i, limit);
    if (i >= limit) {
        *cursor = limit;
        return -1;
    }
    bool neg = false;
    if (buf[i] == '+' || buf[i] == '-') {
        neg = buf[i] == '-';
        if (++i >= limit) {
            *cursor = limit;
            return -1;
        }
    }
    if (!is_digit(buf[i])) {
        *cursor = buf[i] == 'R' ? i : i + 1;
        return -1;
    }
    uint64_t v = read_digits(buf, limit, &i);
    *cursor = i;
    return to_signed(v, neg);
}

} // namespace folvane
