// Fuzz target for the two dictionary rewrites on arbitrary bytes: they must stay
// inside their input, never grow the text by more than the new entry, and a
// dictionary rebuilt must read back with the new /Rotate.
#include "doc/dict.hpp"
#include "rebuild.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// True when the rebuilt text holds the new entry.
bool contains_entry(const folvane::rebuilt& r, int64_t value) {
    char entry[32];
    int k = std::snprintf(entry, sizeof entry, "/Rotate %ld ", static_cast<long>(value));
    const uint8_t* end = r.data + r.len;
    for (const uint8_t* p = r.data; p + k <= end; p++)
        if (std::memcmp(p, entry, static_cast<size_t>(k)) == 0) return true;
    return false;
}

// True when the rebuilt dictionary's top-level /Rotate, as a reader takes it, is value.
bool reads_entry(const folvane::rebuilt& r, int64_t value) {
    folvane::dict_value v;
    if (!folvane::dict_get(r.data, 0, r.len, "Rotate", v)) return false;
    char want[32];
    const int k = std::snprintf(want, sizeof want, "%ld", static_cast<long>(value));
    return v.kind == folvane::val::integer && v.first.end - v.first.start == k &&
           std::memcmp(r.data + v.first.start, want, static_cast<size_t>(k)) == 0;
}

// True when the text starts with a dictionary that closes and has a key other than
// /Rotate: the new entry can then always be put where it reads as a key.
bool keeps_a_key(const std::vector<uint8_t>& t) {
    const int64_t n = static_cast<int64_t>(t.size());
    const int64_t close = folvane::dict_end(t.data(), 0, n);
    if (close < 0) return false;
    folvane::dict_cursor c(t.data(), 0, n);
    folvane::token k;
    while (c.next_key(k))
        if (k.start < close && !folvane::name_is(t.data(), k, "Rotate")) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the new value, the rest is the text; an exact-size
    // copy lets the sanitizer catch any read past the end.
    int64_t value = data[0] * 359 / 255;
    std::vector<uint8_t> text(data + 1, data + size);
    int64_t n = static_cast<int64_t>(text.size());

    folvane::rebuilt a;
    if (folvane::rebuild_dict_with_rotate(text.data(), n, 0, n, value, a)) {
        if (a.len < 0 || a.len > n + 14 || a.data[a.len] != '\0') std::abort();
        if (!contains_entry(a, value)) std::abort();
        if (keeps_a_key(text) && !reads_entry(a, value)) std::abort();
    }
    folvane::rebuilt b;
    if (folvane::rebuild_body_with_rotate(text.data(), n, value, b)) {
        if (b.len < 2 || b.len > n + 14 || std::memcmp(b.data + b.len - 2, ">>", 2) != 0)
            std::abort();
        if (!contains_entry(b, value)) std::abort();
        if (keeps_a_key(text) && !reads_entry(b, value)) std::abort();
    }
    return 0;
}
