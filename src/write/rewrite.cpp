// Dictionary rewrite: a page dictionary with every top-level /Rotate entry taken
// out and the new one added before its close, everything else copied byte for byte.
#include "write/write.hpp"

#include "doc/dict.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace folvane {

namespace {

// Where in the copy the new entry may go: the "<<" (-1 when none opens the range)
// and the last key kept (-1 when none is).
struct places {
    int64_t open = -1;
    int64_t last_key = -1;
};

// True when a cut between bytes a and b would make them read as one token: two
// regular runs, a '/' and a regular run, or two '>' making a ">>".
bool would_join(uint8_t a, uint8_t b) {
    return ((lex_regular(a) || a == '/') && lex_regular(b)) || (a == '>' && b == '>');
}

// Copies the dictionary at buf[start, limit) into out at w, up to close and
// without its top-level /Rotate entries (key and value, whatever the value);
// returns the new w. Entries are cut at close, which may stand in for a ">>"
// that the range does not hold. A space stands in for a cut where the bytes on
// either side would otherwise join.
int64_t copy_without_rotate(uint8_t* out, int64_t w, const uint8_t* buf, int64_t start,
                            int64_t limit, int64_t close, places& at) {
    int64_t from = start, last_key = -1;
    auto copy_to = [&](int64_t to) {
        if (to <= from) return;
        if (from > start && w > 0 && would_join(out[w - 1], buf[from])) out[w++] = ' ';
        if (last_key >= from && last_key < to) at.last_key = w + (last_key - from);
        std::memcpy(out + w, buf + from, static_cast<size_t>(to - from));
        w += to - from;
    };
    dict_cursor c(buf, start, limit);
    at.open = c.open() < 0 ? -1 : w + (c.open() - start);
    token k;
    while (c.next_key(k)) {
        if (!name_is(buf, k, "Rotate")) {
            if (k.start < close) last_key = k.start;
            continue;
        }
        const dict_value v = c.value();
        copy_to(std::min(k.start, close));
        from = std::max(from, std::min(v.kind == val::none ? k.end : v.end, close));
    }
    copy_to(close);
    return w;
}

// True when the dictionary at out[0, w) has a key at at whose value is the
// integer ending at value_end.
bool entry_reads(const uint8_t* out, int64_t w, int64_t at, int64_t value_end) {
    dict_cursor c(out, 0, w);
    token k;
    while (c.next_key(k)) {
        if (k.start < at) continue;
        if (k.start > at) return false;
        const dict_value v = c.value();
        return v.kind == val::integer && v.end == value_end;
    }
    return false;
}

// Puts "/Rotate value" and a space at p in the copy out[0, w), moving the rest
// up, and ">>" after it all.
void insert_entry(uint8_t* out, int64_t w, int64_t p, const char* entry, int64_t n) {
    std::memmove(out + p + n + 1, out + p, static_cast<size_t>(w - p));
    std::memcpy(out + p, entry, static_cast<size_t>(n));
    out[p + n] = ' ';
    std::memcpy(out + w + n + 1, ">>", 2);
}

// Where no place in the copy out[0, w) reads the new entry as the dictionary's
// /Rotate (stray bytes around it that would take it in, such as an open hex
// string), the dictionary is written anew: "<<", each entry of the copy whose value
// reads whole, the entry and ">>". Stray tokens that belong to no entry are left
// out; when even that does not read back, the entry stands alone. Never longer
// than the copy plus the entry and both delimiters.
int64_t synthesize(uint8_t* out, int64_t w, const char* entry, int64_t n) {
    const std::vector<uint8_t> copy(out, out + w);
    int64_t o = 0;
    auto put = [&](const uint8_t* p, int64_t len) {
        if (len <= 0) return;
        if (o > 2 && would_join(out[o - 1], p[0])) out[o++] = ' ';
        std::memcpy(out + o, p, static_cast<size_t>(len));
        o += len;
    };
    std::memcpy(out, "<<", 2);
    o = 2;
    dict_cursor c(copy.data(), 0, w);
    dict_entry e;
    while (c.next(e)) {
        const val k = e.value.kind;
        if (k == val::none || k == val::bad || e.value.end > w) continue;
        put(copy.data() + e.key.start, e.value.end - e.key.start);
    }
    const int64_t at = o;
    std::memcpy(out + o, entry, static_cast<size_t>(n));
    out[o + n] = ' ';
    std::memcpy(out + o + n + 1, ">>", 2);
    if (entry_reads(out, o + n + 3, at, at + n)) return o + n + 3;
    std::memcpy(out + 2, entry, static_cast<size_t>(n));
    out[2 + n] = ' ';
    std::memcpy(out + 2 + n + 1, ">>", 2);
    return n + 5;
}

// Adds "/Rotate value" and ">>" to the entries copied to out[0, w), at the end
// where that reads as the dictionary's /Rotate. Where the entries end in what
// would take it in (a last key with no value, an array left open) it goes before
// the last key kept, else first after the "<<"; the length is the same each way.
int64_t put_entry(uint8_t* out, int64_t w, const places& at, int64_t value) {
    char entry[40] = "/Rotate ";
    const int64_t n = std::to_chars(entry + 8, entry + sizeof entry, value).ptr - entry;
    insert_entry(out, w, w, entry, n);
    if (at.open < 0 || w < at.open + 2 || entry_reads(out, w + n + 3, w, w + n)) return w + n + 3;
    for (const int64_t p : {at.last_key, at.open + 2}) {
        if (p < at.open + 2 || p > w) continue;
        insert_entry(out, w, p, entry, n);
        if (entry_reads(out, w + n + 3, p, p + n)) return w + n + 3;
        std::memmove(out + p, out + p + n + 1, static_cast<size_t>(w - p));
    }
    return synthesize(out, w, entry, n);
}

} // namespace

int64_t dict_rebuild_room(int64_t start, int64_t end) {
    return end > start ? end - start + 48 : 48;
}

int64_t rebuild_dict_into(const uint8_t* src, int64_t src_len, int64_t start, int64_t end,
                          int64_t value, uint8_t* block) {
    if (end > src_len) end = src_len;
    if (end < start) end = start;
    int64_t close = dict_end(src, start, end);
    if (close < 0) {
        // No ">>" in the range: its last two bytes stand in for one, unless that would
        // cut into the "<<" (a dictionary cut right after it) or through a word (whose
        // front could then read as a keyword such as "endobj"): then all of it is kept.
        close = end - 2;
        const int64_t open = dict_cursor(src, start, end).open();
        if ((open >= 0 && close < open + 2) ||
            (close > start && lex_regular(src[close - 1]) && lex_regular(src[close])))
            close = end;
    }
    places at;
    int64_t w = copy_without_rotate(block, 0, src, start, end, close, at);
    w = put_entry(block, w, at, value);
    // Whatever followed the dictionary's ">>" within the range (a line end
    // before "stream" or "endobj") is carried over.
    if (close + 2 < end) {
        std::memcpy(block + w, src + close + 2, static_cast<size_t>(end - close - 2));
        w += end - close - 2;
    }
    return w;
}

int64_t body_close(const uint8_t* body, int64_t body_len) {
    if (!body || body_len < 2) return -1;
    lexer lx(body, 0, body_len);
    const token t = lx.next_code();
    return t.kind == tok::dict_open ? dict_end(body, t.start, body_len) : -1;
}

int64_t rebuild_body_into(const uint8_t* body, int64_t body_len, int64_t close, int64_t value,
                          uint8_t* block) {
    places at;
    const int64_t w = copy_without_rotate(block, 0, body, 0, body_len, close, at);
    return put_entry(block, w, at, value);
}

} // namespace folvane
