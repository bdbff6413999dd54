// Dictionary rewrite: a page dictionary with its old /Rotate entry taken out
// and the new one added before its close, everything else copied byte for byte.
#include "write/write.hpp"

#include "doc/scan.hpp"
#include "pages/pages.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace folvane {

rebuilt::~rebuilt() {
    std::free(data);
}

namespace {

// The old entry: bytes [from, to) of the source, empty when from == to.
struct span {
    int64_t from = 0;
    int64_t to = 0;
};

// The first /Rotate name in [start, end) with a readable value, as the span
// from its '/' to one past the value; empty when there is none. Whitespace
// after the name is passed over up to ws_limit, the value read up to limit.
span find_old_entry(const uint8_t* buf, int64_t length, int64_t start, int64_t end,
                    int64_t ws_limit, int64_t limit) {
    span s;
    int64_t p = find_name(buf, length, start, end, "Rotate");
    if (p < 0) return s;
    rotate_value v = read_rotate_value(buf, p + 7, ws_limit, limit);
    if (v.kind == rv_none || v.end <= p) return s;
    s.from = p;
    s.to = v.end;
    return s;
}

// Appends buf[from, to) to out at w, leaving out the bytes of the span.
int64_t copy_without(uint8_t* out, int64_t w, const uint8_t* buf, int64_t from, int64_t to,
                     span s) {
    if (to <= from) return w;
    int64_t cut_from = s.from > from ? s.from : from;
    int64_t cut_to = s.to < to ? s.to : to;
    if (cut_from >= cut_to) {
        std::memcpy(out + w, buf + from, static_cast<size_t>(to - from));
        return w + (to - from);
    }
    std::memcpy(out + w, buf + from, static_cast<size_t>(cut_from - from));
    w += cut_from - from;
    std::memcpy(out + w, buf + cut_to, static_cast<size_t>(to - cut_to));
    return w + (to - cut_to);
}

// Appends "/Rotate value " and ">>" at w.
int64_t put_entry(uint8_t* out, int64_t w, int64_t value) {
    char* p = reinterpret_cast<char*>(out + w);
    std::memcpy(p, "/Rotate ", 8);
    char* q = std::to_chars(p + 8, p + 40, value).ptr;
    std::memcpy(q, " >>", 3);
    return w + (q + 3 - p);
}

// Hands the block over to out, NUL-terminated.
void finish(uint8_t* block, int64_t len, rebuilt& out) {
    block[len] = 0;
    std::free(out.data);
    out.data = block;
    out.len = len;
}

} // namespace

int64_t dict_rebuild_room(int64_t start, int64_t end) {
    return end > start ? end - start + 48 : 48;
}

int64_t rebuild_dict_into(const uint8_t* src, int64_t src_len, int64_t start, int64_t end,
                          int64_t value, uint8_t* block) {
    if (end > src_len) end = src_len;
    if (end < start) end = start;
    int64_t close = find_dict_close(src, start, end);
    if (close < 0) close = end - 2;
    span old = find_old_entry(src, src_len, start, end, end, src_len);
    int64_t w = copy_without(block, 0, src, start, close, old);
    w = put_entry(block, w, value);
    // Whatever followed the dictionary's ">>" within the range (a line end
    // before "stream" or "endobj") is carried over.
    if (close + 1 < end && close + 2 < end) {
        std::memcpy(block + w, src + close + 2, static_cast<size_t>(end - close - 2));
        w += end - close - 2;
    }
    return w;
}

bool rebuild_dict_with_rotate(const uint8_t* src, int64_t src_len, int64_t start, int64_t end,
                              int64_t value, rebuilt& out) {
    if (!src || start < 0) return false;
    int64_t clamped = end > src_len ? src_len : end;
    auto* block = static_cast<uint8_t*>(
        std::malloc(static_cast<size_t>(dict_rebuild_room(start, clamped) + 1)));
    if (!block) return false;
    finish(block, rebuild_dict_into(src, src_len, start, end, value, block), out);
    return true;
}

int64_t body_close(const uint8_t* body, int64_t body_len) {
    if (!body || body_len < 2) return -1;
    // The last ">>" by a forward pass of non-overlapping pairs.
    int64_t close = -1;
    for (int64_t p = 0; p + 1 < body_len;) {
        const void* hit = std::memchr(body + p, '>', static_cast<size_t>(body_len - 1 - p));
        if (!hit) break;
        p = static_cast<const uint8_t*>(hit) - body;
        if (body[p + 1] == '>') {
            close = p;
            p += 2;
        } else {
            p += 1;
        }
    }
    return close;
}

int64_t rebuild_body_into(const uint8_t* body, int64_t body_len, int64_t close, int64_t value,
                          uint8_t* block) {
    span old = find_old_entry(body, body_len, 0, close, close, close);
    int64_t w = copy_without(block, 0, body, 0, close, old);
    return put_entry(block, w, value);
}

bool rebuild_body_with_rotate(const uint8_t* body, int64_t body_len, int64_t value, rebuilt& out) {
    int64_t close = body_close(body, body_len);
    if (close < 0) return false;
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(body_len + 48)));
    if (!block) return false;
    finish(block, rebuild_body_into(body, body_len, close, value, block), out);
    return true;
}

} // namespace folvane
