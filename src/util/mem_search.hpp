// Searching memory for a byte string or the last of a byte: the C library's
// memmem and memrchr where it has them (glibc), a plain loop elsewhere.
#pragma once

#include <cstddef>
#include <cstring>
#include <string.h> // memmem, memrchr

namespace folvane {

// The first place the n bytes at needle occur in [hay, hay + len), or null.
inline const void* find_bytes(const void* hay, size_t len, const void* needle, size_t n) {
#ifdef __GLIBC__
    return ::memmem(hay, len, needle, n);
#else
    const auto* h = static_cast<const unsigned char*>(hay);
    const auto* k = static_cast<const unsigned char*>(needle);
    if (n == 0) return hay;
    for (size_t at = 0; n <= len - at && len >= n;) {
        const void* hit = std::memchr(h + at, k[0], len - n + 1 - at);
        if (!hit) return nullptr;
        at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - h);
        if (std::memcmp(h + at, k, n) == 0) return h + at;
        at++;
    }
    return nullptr;
#endif
}

// The last byte c in [b, b + len), or null.
inline const void* find_last_byte(const void* b, int c, size_t len) {
#ifdef __GLIBC__
    return ::memrchr(b, c, len);
#else
    const auto* p = static_cast<const unsigned char*>(b);
    while (len-- > 0)
        if (p[len] == static_cast<unsigned char>(c)) return p + len;
    return nullptr;
#endif
}

} // namespace folvane
