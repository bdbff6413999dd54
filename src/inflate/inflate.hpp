// Decoder of zlib-wrapped Deflate data into a bounded block: the result
// kinds and the decoder's only entry point.
#pragma once

#include <cstdint>

namespace folvane {

// What one decoding gave.
enum class inflate_result {
    // The final block ended; *produced bytes are the output.
    ok,
    // Decoding stopped at bytes that cannot be Deflate data (a reserved block
    // type, a stored length without its complement, an impossible code or
    // distance); the *produced bytes decoded before them stand.
    bad_data,
    // The input ended before the final block did, or before the two header
    // bytes; *produced is 0.
    input_short,
    // The output needs more than the block's capacity; *produced is 0. The
    // only result a larger block can change.
    output_full,
    // The header names another method or a preset dictionary, or the
    // capacity is over 1 GiB; nothing was read or written, *produced is 0.
    refused,
};

// The largest capacity the decoder takes: 1 GiB.
constexpr uint64_t inflate_max_cap = uint64_t{1} << 30;

// Decodes src into dest, at most dest_cap bytes (dest_cap at most inflate_max_cap).
inflate_result inflate_decompress(const uint8_t* src, uint64_t src_len, uint8_t* dest,
                                  uint64_t dest_cap, uint64_t* produced);

} // namespace folvane
