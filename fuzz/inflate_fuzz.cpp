// Fuzz target for the Deflate decoder: it must agree exactly with the plain
// bit-at-a-time reference on every input, and with zlib on streams zlib decodes.
#include "inflate/inflate.hpp"
#include "inflate_ref.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the output capacity, so the output-full paths are
    // reached as often as the normal ones.
    static const uint64_t caps[] = {0, 1, 7, 64, 255, 1024, 4096, 65536, 1 << 20};
    uint64_t cap = caps[data[0] % (sizeof caps / sizeof caps[0])];
    const uint8_t* src = data + 1;
    uint64_t len = size - 1;

    std::vector<uint8_t> fast(cap), ref(cap);
    uint64_t fast_n = 99, ref_n = 99;
    bool full = false;
    int fast_r = folvane::inflate_decompress(src, len, fast.data(), cap, &fast_n, &full);
    int ref_r = inflate_ref::decompress(src, len, ref.data(), cap, &ref_n);
    if (fast_r != ref_r || fast_n != ref_n) std::abort();
    if (fast_r == 0 && fast_n && std::memcmp(fast.data(), ref.data(), fast_n) != 0) std::abort();
    if (fast_r != 0 && fast_n != 0) std::abort();

    // A failure that was not for lack of room comes back with any larger block.
    if (fast_r != 0 && !full) {
        std::vector<uint8_t> big(cap * 4 + 4096);
        uint64_t n = 0;
        if (folvane::inflate_decompress(src, len, big.data(), big.size(), &n) != -1) std::abort();
    }

    // zlib decodes a stream completely (checksum and all): ours must give the same bytes.
    std::vector<uint8_t> z(cap + 1);
    uLongf zlen = static_cast<uLongf>(z.size());
    if (uncompress(z.data(), &zlen, src, static_cast<uLong>(len)) == Z_OK && zlen <= cap) {
        if (fast_r != 0 || fast_n != zlen) std::abort();
        if (zlen && std::memcmp(fast.data(), z.data(), zlen) != 0) std::abort();
    }
    return 0;
}
