// Byte-level scanning primitives: keywords, names, dictionary closes, integers.
// Every search is bounded by an exclusive limit and never allocates.
#include "doc/scan.hpp"

#include <cstring>
#include <string.h>

namespace folvane {

namespace {

// True for the bytes that may continue a name: alphanumerics and + - _.
inline bool is_name_char(uint8_t c) {
    return is_alnum(c) || c == '+' || c == '-' || c == '_';
}

// True when the n bytes of name stand at buf[i+1] after a '/' at i and the
// name is whole against lim (the caller has checked i+1+n <= lim).
inline bool name_here(const uint8_t* buf, int64_t i, int64_t lim, const char* name, size_t n) {
    if (buf[i] != '/' || std::memcmp(buf + i + 1, name, n) != 0) return false;
    int64_t e = i + 1 + static_cast<int64_t>(n);
    return e == lim || !is_name_char(buf[e]);
}

// The bytes find_dict_close acts on: '<', '>' and '('.
constexpr struct dict_special_table {
    bool v[256] = {};
    constexpr dict_special_table() { v[uint8_t{'<'}] = v[uint8_t{'>'}] = v[uint8_t{'('}] = true; }
    constexpr bool operator[](uint8_t c) const { return v[c]; }
} k_dict_special{};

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

int64_t skip_literal(const uint8_t* buf, int64_t p, int64_t limit, int64_t budget) {
    int64_t i = p + 1;
    if (i >= limit) return -1;
    const int64_t stop = limit - i > budget ? i + budget : INT64_MAX;
    int64_t count = 1;
    for (;;) {
        if (i >= stop) return -2;
        uint8_t c = buf[i];
        if (c == '\\') {
            if (i + 1 >= limit) return -1;
            i += 2;
        } else {
            if (c == '(')
                count++;
            else if (c == ')')
                count--;
            i++;
        }
        if (i >= limit) return -1;
        if (count == 0) return i;
    }
}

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

int kw_at(const uint8_t* buf, int64_t pos, int64_t limit, const char* kw) {
    const size_t kl = std::strlen(kw);
    const auto k = static_cast<int64_t>(kl);
    if (pos < 0 || pos + k > limit) return 0;
    if (std::memcmp(buf + pos, kw, kl) != 0) return 0;
    if (pos > 0 && is_alnum(buf[pos - 1])) return 0;
    if (pos + k < limit && is_alnum(buf[pos + k])) return 0;
    return 1;
}

int64_t find_name(const uint8_t* buf, int64_t length, int64_t start, int64_t end,
                  const char* name) {
    const size_t nl = std::strlen(name);
    const int64_t lim = length < end ? length : end;
    // The last position at which '/' and the name still fit before lim.
    const int64_t last = lim - 1 - static_cast<int64_t>(nl);
    int64_t i = start < 0 ? 0 : start;
    while (i <= last) {
        const void* hit = std::memchr(buf + i, '/', static_cast<size_t>(last - i + 1));
        if (!hit) return -1;
        int64_t p = static_cast<const uint8_t*>(hit) - buf;
        if (name_here(buf, p, lim, name, nl)) return p;
        i = p + 1;
    }
    return -1;
}

int64_t find_name_top(const uint8_t* buf, int64_t length, int64_t start, int64_t end,
                      const char* name) {
    const size_t nl = std::strlen(name);
    const auto n = static_cast<int64_t>(nl);
    const int64_t lim = length < end ? length : end;
    if (start < 0) start = 0;
    if (start >= lim) return -1;
    int64_t depth = 0;
    int64_t pos = start;
    while (pos < lim) {
        switch (buf[pos]) {
        case '%': {
            // The comment ends at the next CR or LF, which is then read as usual.
            int64_t q = pos + 1;
            while (q < lim && buf[q] != '\r' && buf[q] != '\n') q++;
            if (q >= lim) return -1;
            pos = q;
            break;
        }
        case '(':
            pos = skip_literal(buf, pos, lim);
            if (pos < 0) return -1;
            break;
        case '<': {
            if (pos + 1 >= lim) return -1;
            if (buf[pos + 1] == '<') {
                depth++;
                pos += 2;
                break;
            }
            // A hexadecimal string runs to the first '>'.
            const void* gt = std::memchr(buf + pos + 1, '>', static_cast<size_t>(lim - (pos + 1)));
            if (!gt) return -1;
            pos = static_cast<const uint8_t*>(gt) - buf + 1;
            break;
        }
        case '>':
            if (pos + 1 < lim && buf[pos + 1] == '>') {
                if (depth > 0) depth--;
                pos += 2;
            } else {
                pos++;
            }
            break;
        case '/':
            if (depth <= 1 && pos + 1 + n <= lim && name_here(buf, pos, lim, name, nl)) return pos;
            pos++;
            break;
        default:
            pos++;
            break;
        }
    }
    return -1;
}

int64_t find_dict_close(const uint8_t* buf, int64_t start, int64_t limit) {
    if (start < 0) start = 0;
    if (start >= limit) return -1;
    int64_t depth = 0;
    int64_t pos = start;
    while (pos < limit) {
        // Runs of bytes that change nothing are passed over in a tight loop.
        while (pos < limit && !k_dict_special[buf[pos]]) pos++;
        if (pos >= limit) break;
        uint8_t c = buf[pos];
        if (c == '<') {
            if (pos + 1 >= limit) return -1;
            if (buf[pos + 1] == '<') {
                depth++;
                pos += 2;
            } else {
                pos++;
            }
        } else if (c == '>') {
            if (pos + 1 >= limit) return -1;
            if (buf[pos + 1] == '>') {
                depth--;
                if (depth == 0) return pos;
                pos += 2;
            } else {
                pos++;
            }
        } else if (c == '(') {
            pos = skip_literal(buf, pos, limit);
            if (pos < 0) return -1;
        } else {
            pos++;
        }
    }
    return -1;
}

int64_t dict_stream_kw(const uint8_t* buf, int64_t limit, int64_t start) {
    int64_t c = find_dict_close(buf, start, limit);
    if (c < 0) return -1;
    int64_t i = skip_ws(buf, c + 2, limit);
    return kw_at(buf, i, limit, "stream") ? i : -1;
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
