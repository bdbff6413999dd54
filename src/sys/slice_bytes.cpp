// What a list of output slices holds: its length, and whether it equals a
// buffer. Portable: no system call.
#include "sys/slices.hpp"

#include <cstring>

namespace folvane {

int64_t total_of(const slice_view& v) {
    int64_t total = 0;
    for (size_t i = 0; i < v.count; i++)
        if (v.slices[i].len > 0) total += v.slices[i].len;
    return total;
}

bool same_bytes(const slice_view& v, const uint8_t* data, int64_t len) {
    int64_t at = 0;
    for (size_t i = 0; i < v.count; i++) {
        const out_slice& s = v.slices[i];
        if (s.len <= 0) continue;
        if (at + s.len > len) return false;
        if (std::memcmp(s.bytes(v.gen), data + at, static_cast<size_t>(s.len)) != 0) return false;
        at += s.len;
    }
    return at == len;
}

} // namespace folvane
