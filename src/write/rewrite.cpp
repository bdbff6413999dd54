// Dictionary rewrite: a page dictionary with every top-level /Rotate entry taken
// out and the new one added before its close, everything else copied byte for byte.
#include "write/write.hpp"

#include "doc/dict.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace folvane {

namespace {

// Copies the dictionary at buf[start, limit) into out at w, up to close and
// without its top-level /Rotate entries (key and value, whatever the value);
// returns the new w. Entries are cut at close, which may stand in for a ">>"
// that the range does not hold.
int64_t copy_without_rotate(uint8_t* out, int64_t w, const uint8_t* buf, int64_t start,
                            int64_t limit, int64_t close) {
    int64_t from = start;
    dict_cursor c(buf, start, limit);
    token k;
    while (c.next_key(k)) {
        if (!name_is(buf, k, "Rotate")) continue;
        const dict_value v = c.value();
        const int64_t cut_from = std::min(k.start, close);
        const int64_t cut_to = std::min(v.kind == val::none ? k.end : v.end, close);
        if (cut_from > from) {
            std::memcpy(out + w, buf + from, static_cast<size_t>(cut_from - from));
            w += cut_from - from;
        }
        from = std::max(from, cut_to);
    }
    if (close > from) {
        std::memcpy(out + w, buf + from, static_cast<size_t>(close - from));
        w += close - from;
    }
    return w;
}

// Appends "/Rotate value " and ">>" at w.
int64_t put_entry(uint8_t* out, int64_t w, int64_t value) {
    char* p = reinterpret_cast<char*>(out + w);
    std::memcpy(p, "/Rotate ", 8);
    char* q = std::to_chars(p + 8, p + 40, value).ptr;
    std::memcpy(q, " >>", 3);
    return w + (q + 3 - p);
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
    if (close < 0) close = end - 2;
    int64_t w = copy_without_rotate(block, 0, src, start, end, close);
    w = put_entry(block, w, value);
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
    int64_t w = copy_without_rotate(block, 0, body, 0, body_len, close);
    return put_entry(block, w, value);
}

} // namespace folvane
