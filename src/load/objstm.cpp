// Object streams: decodes each /ObjStm container and appends its objects
// as records whose text lives in the document arena.
#include "doc/scan.hpp"
#include "inflate/inflate.hpp"
#include "load/load.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace folvane {

namespace {

constexpr int64_t k_max_stored = 0x10000000;       // largest stream data read
constexpr int64_t k_max_retry_cap = 0x0FFFFFFF;    // no retry above this capacity
constexpr uint64_t k_max_inflate_cap = 0x40000000; // the decoder refuses more
constexpr int64_t k_max_objects = 100000;
constexpr int64_t k_max_entry = 0x100000;

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};
using i64_buf = std::unique_ptr<int64_t[], free_deleter>;

// Releases block when it is the arena's newest, so that a failed decoding
// attempt does not hold its memory until the document is released.
void arena_drop_last(arena& a, void* block) {
    if (a.count > 0 && a.blocks[a.count - 1] == block) {
        std::free(block);
        a.count--;
    }
}

// The first value of at least min of a key in [lo, hi): each occurrence of
// the name is read in turn. *found is false when none qualifies; *out then
// holds the last value read, or -1 when the name does not occur.
int64_t dict_int(const uint8_t* b, int64_t len, int64_t lo, int64_t hi, const char* name,
                 int64_t min, bool* found) {
    const int64_t skip = 1 + static_cast<int64_t>(std::strlen(name));
    int64_t last = -1;
    for (int64_t n = find_name(b, len, lo, hi, name); n >= 0;
         n = find_name(b, len, n + 1, hi, name)) {
        int64_t j = skip_ws(b, n + skip, hi);
        last = parse_int_at(b, len, &j);
        if (last >= min) {
            *found = true;
            return last;
        }
    }
    *found = false;
    return last;
}

// Decodes the container's stream data into a new arena block; null when it
// cannot be decoded. *out_len is the decoded length.
const uint8_t* decode_container(doc& d, const obj& o, int64_t hi, int64_t* out_len) {
    const int64_t L = o.stream_end - o.stream_start;
    if (L < 0 || L > k_max_stored) return nullptr;
    const uint8_t* src = d.data + o.stream_start;
    if (find_name(d.data, d.len, o.dict_start, hi, "FlateDecode") < 0) {
        auto* block = static_cast<uint8_t*>(arena_alloc(d.blocks, static_cast<uint64_t>(L)));
        if (!block) return nullptr;
        if (L > 0) std::memcpy(block, src, static_cast<size_t>(L));
        *out_len = L;
        return block;
    }
    // Eight times the stored size first, four times more on each failure.
    int64_t cap = L * 8 + 64;
    for (;;) {
        // A capacity the decoder refuses fails without a block; it is only
        // reachable on the first attempt, above the retry limit.
        if (static_cast<uint64_t>(cap) > k_max_inflate_cap) return nullptr;
        auto* block = static_cast<uint8_t*>(arena_alloc(d.blocks, static_cast<uint64_t>(cap)));
        if (!block) return nullptr;
        uint64_t produced = 0;
        inflate_result r = inflate_decompress(src, static_cast<uint64_t>(L), block,
                                              static_cast<uint64_t>(cap), &produced);
        // Data cut by bad bytes is used as far as it goes.
        if (r == inflate_result::ok || r == inflate_result::bad_data) {
            *out_len = static_cast<int64_t>(produced);
            return block;
        }
        arena_drop_last(d.blocks, block);
        // Only a lack of room is cured by a larger block; any other failure
        // would come back the same on every later attempt.
        if (r != inflate_result::output_full || cap > k_max_retry_cap) return nullptr;
        cap *= 4;
    }
}

// Appends one record per usable entry of the container o.
void expand_one(doc& d, const obj o) {
    const int64_t hi = o.stream_kw > 0 ? o.stream_kw : d.len;
    // /N and /First come from the dictionary alone, so they are read before
    // the data is decoded.
    bool found = false;
    const int64_t N = dict_int(d.data, d.len, o.dict_start, hi, "N", 1, &found);
    if (N < 1 || N > k_max_objects) return;
    const int64_t F = dict_int(d.data, d.len, o.dict_start, hi, "First", 0, &found);
    if (!found) return;

    int64_t D = 0;
    const uint8_t* data = decode_container(d, o, hi, &D);
    if (!data || F > D) return;

    i64_buf num(static_cast<int64_t*>(std::malloc(static_cast<size_t>(N) * sizeof(int64_t))));
    i64_buf off(static_cast<int64_t*>(std::malloc(static_cast<size_t>(N) * sizeof(int64_t))));
    if (!num || !off) return;
    int64_t cur = 0;
    for (int64_t k = 0; k < N; k++) {
        num[k] = read_int_adv(data, D, &cur);
        off[k] = read_int_adv(data, D, &cur);
        if (num[k] < 0 || off[k] < 0) return;
    }

    for (int64_t k = 0; k < N; k++) {
        int64_t length = k + 1 < N ? off[k + 1] - off[k] : D - F - off[k];
        if (num[k] <= 0 || length < 1 || length > k_max_entry) continue;
        // An entry running past the decoded data is cut at its end.
        if (off[k] > D - F) continue;
        const int64_t avail = D - F - off[k];
        if (length > avail) length = avail;
        if (length < 1) continue;
        obj r;
        r.num = num[k];
        r.in_objstm = 1;
        r.body = data + F + off[k];
        r.body_len = length;
        objvec_push(d.objs, r);
    }
}

} // namespace

bool is_objstm(const doc& d, const obj& o) {
    if (o.in_objstm != 0 || o.has_stream != 1 || o.dict_start < 0) return false;
    const int64_t hi = o.stream_kw > 0 ? o.stream_kw : d.len;
    return find_name(d.data, d.len, o.dict_start, hi, "ObjStm") >= 0;
}

void expand_objstms(doc& d) {
    // The count grows during the walk; appended records are never containers.
    for (int32_t i = 0; i < d.objs.count; i++) {
        const obj o = d.objs.items[i];
        if (is_objstm(d, o)) expand_one(d, o);
    }
}

} // namespace folvane
