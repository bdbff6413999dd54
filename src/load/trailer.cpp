// Trailer reading: the last startxref, the chain of cross-reference streams
// and the trailers after a classic section give /Root, /Info and /Encrypt.
#include "doc/dict.hpp"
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

// A forward search whose answers are reused while the asked-for start stays
// at or before the last answer. The starts asked for only grow, so every
// byte is searched at most once however many trailers there are.
struct next_cache {
    const char* kw;
    int64_t from = -1;   // the start the cached search ran from, -1 before any
    int64_t result = -1; // its answer, -1 for none up to the end of file
};

// The first whole keyword c.kw at or after p, or -1.
int64_t next_kw(const doc& d, next_cache& c, int64_t p) {
    if (c.from >= 0 && c.from <= p && (c.result < 0 || c.result >= p)) return c.result;
    c.from = p;
    c.result = find_kw(d.data, d.len, p, c.kw);
    return c.result;
}

// The object number that a /Root or /Info value names: a reference, or a bare
// integer as damaged trailers hold; -1 for any other value and for a number that
// wrapped negative.
int64_t ref_num(const uint8_t* b, const dict_value& v) {
    int64_t num, gen;
    if (!value_ref(b, v, num, gen) && !value_int(b, v, num)) return -1;
    return num >= 0 ? num : -1;
}

// Every whole "trailer" at or after q with the dictionary after it, read up to
// the next "startxref" or "trailer" (so that unclosed dictionaries do not run on
// into the next one). Each trailer's /Root and /Info replace the earlier ones;
// an /Encrypt in any of them marks the document.
void trailer_scan(doc& d, int64_t q) {
    next_cache sx{"startxref"}, next{"trailer"};
    for (int64_t t = next_kw(d, next, q), following; t >= 0; t = following) {
        following = next_kw(d, next, t + 1);
        const int64_t p = skip_ws(d.data, t + 7, d.len);
        if (p >= d.len || d.data[p] != '<') continue;
        int64_t e = next_kw(d, sx, p);
        if (e < 0) e = d.len;
        if (following >= 0 && following < e) e = following;
        // One pass over the entries; of repeated keys the last counts, as in dict_get.
        int64_t root = -1, info = -1;
        dict_cursor c(d.data, p, e);
        token k;
        while (c.next_key(k)) {
            if (name_is(d.data, k, "Root"))
                root = ref_num(d.data, c.value());
            else if (name_is(d.data, k, "Info"))
                info = ref_num(d.data, c.value());
            else if (name_is(d.data, k, "Encrypt"))
                d.encrypted = true;
            else if (name_is(d.data, k, "ID"))
                offer_id(d, c.value(), true); // the last trailer's /ID wins, as for /Root
        }
        if (root >= 0) d.root_num = root;
        if (info >= 0) d.info_num = info;
    }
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

        // The cross-reference stream's dictionary.
        int64_t next = -1, root = -1;
        dict_cursor c(data, pos + 3, len);
        token k;
        while (c.next_key(k)) {
            if (name_is(data, k, "Prev")) {
                if (!value_int(data, c.value(), next)) next = -1;
            } else if (name_is(data, k, "Root")) {
                root = ref_num(data, c.value());
            } else if (name_is(data, k, "Encrypt")) {
                d.encrypted = true;
            } else if (name_is(data, k, "ID")) {
                offer_id(d, c.value(), false); // the first /ID met on the walk, as for /Root
            }
        }
        if (d.root_num < 0 && root >= 0) d.root_num = root;
        if (next < 0 || next >= len) return;
        pos = next;
    }
}

} // namespace folvane
