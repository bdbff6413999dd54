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

    using folvane::inflate_result;
    std::vector<uint8_t> fast(cap), ref(cap);
    uint64_t fast_n = 99, ref_n = 99;
    inflate_result fast_r = folvane::inflate_decompress(src, len, fast.data(), cap, &fast_n);
    inflate_result ref_r = inflate_ref::decompress(src, len, ref.data(), cap, &ref_n);
    if (fast_r != ref_r || fast_n != ref_n) std::abort();
    const bool output = fast_r == inflate_result::ok || fast_r == inflate_result::bad_data;
    if (output && fast_n && std::memcmp(fast.data(), ref.data(), fast_n) != 0) std::abort();
    if (!output && fast_n != 0) std::abort();

    // With a larger block every result but output_full comes back the same,
    // with the same bytes.
    if (fast_r != inflate_result::output_full) {
        std::vector<uint8_t> big(cap * 4 + 4096);
        uint64_t n = 0;
        if (folvane::inflate_decompress(src, len, big.data(), big.size(), &n) != fast_r ||
            n != fast_n || (n && std::memcmp(big.data(), fast.data(), n) != 0))
            std::abort();
    }

    // zlib decodes a stream completely (checksum and all): ours must give the same bytes.
    std::vector<uint8_t> z(cap + 1);
    uLongf zlen = static_cast<uLongf>(z.size());
    if (uncompress(z.data(), &zlen, src, static_cast<uLong>(len)) == Z_OK && zlen <= cap) {
        if (fast_r != inflate_result::ok || fast_n != zlen) std::abort();
        if (zlen && std::memcmp(fast.data(), z.data(), zlen) != 0) std::abort();
    }
    return 0;
}
