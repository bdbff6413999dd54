// Test support: the page-dictionary rewrite as whole texts, built on the writer's
// in-place forms, for the rewrite tests and the rewrite fuzz target.
#pragma once

#include "write/write.hpp"

#include <cstdint>
#include <vector>

namespace folvane {

// A rebuilt dictionary text: data[0, len), followed by a NUL byte.
struct rebuilt {
    std::vector<uint8_t> text;
    const uint8_t* data = nullptr;
    int64_t len = 0;
};

inline void finish_rebuilt(rebuilt& out, int64_t len) {
    out.text.resize(static_cast<size_t>(len) + 1);
    out.text[static_cast<size_t>(len)] = 0;
    out.data = out.text.data();
    out.len = len;
}

// The file form over src[start, end); false when src is null or start negative.
inline bool rebuild_dict_with_rotate(const uint8_t* src, int64_t src_len, int64_t start,
                                     int64_t end, int64_t value, rebuilt& out) {
    if (!src || start < 0) return false;
    const int64_t clamped = end > src_len ? src_len : end;
    out.text.resize(static_cast<size_t>(dict_rebuild_room(start, clamped)) + 1);
    finish_rebuilt(out, rebuild_dict_into(src, src_len, start, end, value, out.text.data()));
    return true;
}

// The object-stream form; false when the body holds no closed dictionary.
inline bool rebuild_body_with_rotate(const uint8_t* body, int64_t body_len, int64_t value,
                                     rebuilt& out) {
    const int64_t close = body_close(body, body_len);
    if (close < 0) return false;
    out.text.resize(static_cast<size_t>(body_len) + 48);
    finish_rebuilt(out, rebuild_body_into(body, body_len, close, value, out.text.data()));
    return true;
}

} // namespace folvane
