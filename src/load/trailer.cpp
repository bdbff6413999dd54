// Trailer reading: the last startxref, the chain of cross-reference streams
// and the trailers after a classic section give /Root, /Info and /Encrypt.
#include "doc/scan.hpp"
#include "load/identity.hpp"
#include "load/load.hpp"

#include <cstring>
#include <string.h> // memrchr

namespace folvane {

namespace {

constexpr int k_max_hops = 32;

// The last whole "startxref" in the file, or -1. The keyword cannot overlap
// itself, so this is also the last match of a forward search that restarts
// after each match. It normally stands near the end: the last 64 KiB are
// searched backwards, the rest (if need be) forwards at memmem speed.
int64_t last_startxref(const uint8_t* data, int64_t len) {
    static const char kw[] = "startxref";
    constexpr int64_t k = sizeof kw - 1;
    const int64_t window = len > 65536 ? len - 65536 : 0;
    for (int64_t p = len - k; p >= window; p--) {
        // Jump back to the previous candidate first byte.
        const void* hit = memrchr(data + window, 's', static_cast<size_t>(p + 1 - window));
        if (!hit) break;
        p = static_cast<const uint8_t*>(hit) - data;
        if (data[p + k - 1] == 'f' && kw_at(data, p, len, kw)) return p;
    }
    int64_t last = -1;
    for (int64_t r = find_kw(data, len, 0, kw); r >= 0; r = find_kw(data, len, r + k, kw)) last = r;
    return last;
}

// The integer that starts `skip` bytes after the '/' of a name at n: white
// space is passed over up to stop, then parse_int_at reads against len.
int64_t value_after(const uint8_t* data, int64_t len, int64_t n, int64_t skip, int64_t stop) {
    int64_t c = skip_ws(data, n + skip, stop);
    return parse_int_at(data, len, &c);
}

// A forward search whose answers are reused while the asked-for start stays
// at or before the last answer. The starts asked for only grow, so every
// byte is searched at most once however many trailers share a range.
struct next_cache {
    int64_t from = -1;   // the start the cached search ran from, -1 before any
    int64_t result = -1; // its answer, -1 for none up to the end of file
};

// The first whole "startxref" at or after p, or -1.
int64_t next_startxref(const doc& d, next_cache& c, int64_t p) {
    if (c.from >= 0 && c.from <= p && (c.result < 0 || c.result >= p)) return c.result;
    c.from = p;
    c.result = find_kw(d.data, d.len, p, "startxref");
    return c.result;
}

// The first whole name at or after p (against the whole file) whose value,
// read 6 bytes after its '/', is 0 or more; -1 when there is none. With
// want_value 0 any whole occurrence counts.
int64_t next_name(const doc& d, next_cache& c, int64_t p, const char* name, bool want_value) {
    if (c.from >= 0 && c.from <= p && (c.result < 0 || c.result >= p)) return c.result;
    c.from = p;
    int64_t r = find_name(d.data, d.len, p, d.len, name);
    if (want_value) {
        while (r >= 0 && value_after(d.data, d.len, r, 6, d.len) < 0)
            r = find_name(d.data, d.len, r + 1, d.len, name);
    }
    c.result = r;
    return r;
}

// Every whole "trailer" at or after q, each read over the range up to the
// next "startxref". The range end never cuts a name or its value: a whole
// "startxref" cannot continue the last letter of "Root", "Info" or
// "Encrypt", nor begin inside one, so searching against the whole file and
// keeping the occurrences below the range end gives the same answers.
void trailer_scan(doc& d, int64_t q) {
    next_cache sx, root, info, encrypt;
    id_search id; // the last trailer with a usable /ID wins, as for /Root
    for (int64_t t = find_kw(d.data, d.len, q, "trailer"); t >= 0;
         t = find_kw(d.data, d.len, t + 1, "trailer")) {
        int64_t p = skip_ws(d.data, t + 7, d.len);
        if (p >= d.len) continue;
        int64_t e = next_startxref(d, sx, p);
        if (e < 0) e = d.len;
        if (e <= p || d.data[p] != '<') continue;
        int64_t r = next_name(d, root, p, "Root", true);
        if (r >= 0 && r < e) d.root_num = value_after(d.data, d.len, r, 6, e);
        offer_id(d, id, p, e, true);
        int64_t i = next_name(d, info, p, "Info", true);
        if (i >= 0 && i < e) d.info_num = value_after(d.data, d.len, i, 6, e);
        int64_t x = next_name(d, encrypt, p, "Encrypt", false);
        if (x >= 0 && x < e) d.encrypted = 1;
    }
}

// The answer of one search for a name from some position to the end of the
// file: the first whole occurrence at or after from is result (-1 for none).
struct tail_memo {
    int64_t from = -1;
    int64_t result = -1;
};

// find_name over [a, b). A dictionary without a stream keyword runs to the end
// of the file; those searches reuse what earlier hops found, so a walk over
// such headers reads each byte about once rather than once per hop.
int64_t find_in_dict(const doc& d, tail_memo& m, int64_t a, int64_t b, const char* name) {
    if (b < d.len) return find_name(d.data, d.len, a, b, name);
    if (m.from >= 0 && a >= m.from && (m.result < 0 || a <= m.result)) return m.result;
    int64_t r;
    if (m.from >= 0 && a < m.from) {
        // Only [a, from) is new; the limit leaves room for the byte after a
        // name that starts before from, so whole-ness is judged as usual.
        const auto n = static_cast<int64_t>(std::strlen(name));
        int64_t end = m.from + n + 1 < d.len ? m.from + n + 1 : d.len;
        r = find_name(d.data, d.len, a, end, name);
        if (r < 0 || r >= m.from) r = m.result;
    } else {
        r = find_name(d.data, d.len, a, d.len, name);
    }
    m = {a, r};
    return r;
}

} // namespace

// Follows startxref to a classic section (then reads its trailers) or along
// cross-reference-stream dictionaries by /Prev, for at most 32 object headers.
void read_trailers(doc& d) {
    const uint8_t* data = d.data;
    const int64_t len = d.len;
    if (!data || len <= 0) return;
    int64_t s = last_startxref(data, len);
    if (s < 0) return;
    int64_t cur = s + 9;
    int64_t pos = parse_int_at(data, len, &cur);
    if (pos < 0 || pos >= len) return;

    // Headers already read: reading one again changes nothing (its /Root
    // counts only while root_num is negative, /Encrypt is never reset) and
    // leads around the same cycle, so the walk ends there.
    int64_t seen[k_max_hops];
    tail_memo prev_memo, root_memo, encrypt_memo;
    id_search id; // the first /ID met on the walk, as for /Root
    for (int hops = 0;;) {
        if (pos < 0 || pos >= len || hops == k_max_hops) return;
        pos = skip_ws(data, pos, len);
        if (pos >= len) return;
        for (int i = 0; i < hops; i++)
            if (seen[i] == pos) return;
        if (kw_at(data, pos, len, "xref")) {
            trailer_scan(d, pos + 4);
            return;
        }
        if (!is_digit(data[pos])) return;
        // "N G obj": the numbers are passed over, not used.
        const int64_t header = pos;
        while (pos < len && is_digit(data[pos])) pos++;
        pos = skip_ws(data, pos, len);
        if (pos < len && is_digit(data[pos])) {
            parse_int_at(data, len, &pos);
            pos = skip_ws(data, pos, len);
        }
        seen[hops++] = header;
        if (!kw_at(data, pos, len, "obj")) return;

        // The dictionary text: up to the "stream" keyword, else to the end.
        int64_t a = skip_ws(data, pos + 3, len);
        int64_t b = len;
        if (a < len && data[a] == '<') {
            b = dict_stream_kw(data, len, a);
            if (b <= 0) b = len;
        }

        int64_t next = -1;
        int64_t prev = find_in_dict(d, prev_memo, a, b, "Prev");
        if (prev >= 0) next = value_after(data, len, prev, 5, b);
        if (d.root_num < 0) {
            int64_t r = find_in_dict(d, root_memo, a, b, "Root");
            if (r >= 0) {
                int64_t v = value_after(data, len, r, 6, b);
                if (v >= 0) d.root_num = v;
            }
        }
        offer_id(d, id, a, b, false);
        if (!d.encrypted && find_in_dict(d, encrypt_memo, a, b, "Encrypt") >= 0) d.encrypted = 1;
        if (next < 0 || next >= len) return;
        pos = next;
    }
}

} // namespace folvane
