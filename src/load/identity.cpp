// The input's identity as the writer keeps it: the header's version and the
// two strings of the trailer /ID, found with bounded, memoised searches.
#include "load/identity.hpp"

#include "doc/scan.hpp"

#include <cstring>

namespace folvane {

namespace {

// Bytes an /ID value may take from the end of its name to its ']': two
// strings of a few dozen bytes each, with room to spare.
constexpr int64_t k_max_id_text = 1024;

bool is_hex(uint8_t c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Reads the value after the /ID name whose '/' is at r: '[', two strings
// ('<' hexadecimal or '(' literal) and ']', with white space between. True
// with the strings' spans in span; false with stop at the first byte that
// did not fit (the search goes on from there, so no byte is read twice).
bool read_id(const uint8_t* data, int64_t len, int64_t r, int64_t span[4], int64_t& stop) {
    const int64_t limit = len - (r + 3) > k_max_id_text ? r + 3 + k_max_id_text : len;
    int64_t p = skip_ws(data, r + 3, limit);
    stop = p;
    if (p >= limit || data[p] != '[') return false;
    p++;
    for (int k = 0; k < 2; k++) {
        p = skip_ws(data, p, limit);
        stop = p;
        if (p >= limit) return false;
        int64_t end = -1;
        if (data[p] == '<') {
            int64_t q = p + 1;
            while (q < limit && (is_hex(data[q]) || is_pdf_ws(data[q]))) q++;
            if (q < limit && data[q] == '>') end = q + 1;
            stop = q;
        } else if (data[p] == '(') {
            end = skip_literal(data, p, limit);
            stop = end >= 0 ? end : limit;
        }
        if (end < 0) return false;
        span[2 * k] = p;
        span[2 * k + 1] = end;
        p = end;
    }
    p = skip_ws(data, p, limit);
    stop = p;
    return p < limit && data[p] == ']';
}

// The first /ID at or after from whose '/' lies below upto and whose value
// reads; -1 when there is none.
int64_t first_id(const doc& d, int64_t from, int64_t upto, int64_t span[4]) {
    int64_t r = find_name(d.data, d.len, from, upto, "ID");
    while (r >= 0) {
        int64_t stop = r + 1;
        if (read_id(d.data, d.len, r, span, stop)) return r;
        r = find_name(d.data, d.len, stop > r + 1 ? stop : r + 1, upto, "ID");
    }
    return -1;
}

} // namespace

int32_t header_version(const uint8_t* data, int64_t len) {
    if (!data || len < 8) return 0;
    const size_t window = static_cast<size_t>(len < 1024 ? len : 1024);
    const void* hit = memmem(data, window, "%PDF-", 5);
    if (!hit) return 0;
    const int64_t p = static_cast<const uint8_t*>(hit) - data;
    if (p + 8 > len || !is_digit(data[p + 5]) || data[p + 6] != '.' || !is_digit(data[p + 7]))
        return 0;
    if (p + 8 < len && is_digit(data[p + 8])) return 0;
    return (data[p + 5] - '0') * 10 + (data[p + 7] - '0');
}

void offer_id(doc& d, id_search& s, int64_t from, int64_t to, bool replace) {
    if (!d.data || from < 0 || from >= d.len) return;
    if (!replace && d.facts.id1_start >= 0) return;
    int64_t span[4];
    int64_t r;
    if (s.from >= 0 && from >= s.from && (s.found < 0 || from <= s.found)) {
        r = s.found;
    } else if (s.from >= 0 && from < s.from) {
        // Only names starting in [from, s.from) are new (the limit leaves room
        // for one that ends past s.from); from there the cached answer holds.
        r = first_id(d, from, d.len - s.from > 4 ? s.from + 4 : d.len, span);
        if (r < 0 || r >= s.from) r = s.found;
    } else {
        r = first_id(d, from, d.len, span);
    }
    s = {from, r};
    if (r < 0 || r >= to) return;
    int64_t stop = 0;
    if (!read_id(d.data, d.len, r, span, stop)) return;
    d.facts.id1_start = span[0];
    d.facts.id1_end = span[1];
    d.facts.id2_start = span[2];
    d.facts.id2_end = span[3];
}

} // namespace folvane
