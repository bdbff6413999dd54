// Decoder of zlib-wrapped Deflate data (RFC 1950/1951) into a bounded block.
// The decoder's only entry point.
#pragma once

#include <cstdint>

namespace folvane {

// Decodes src into dest (at most dest_cap bytes, dest_cap at most 1 GiB).
// 0: decoding ended, normally or at corrupt data; *produced bytes are output.
// -1: input ran out, output did not fit, or the header was refused; *produced is 0.
// With out_full given, it tells whether a -1 was the output not fitting, the
// one failure that a larger block can cure.
int inflate_decompress(const uint8_t* src, uint64_t src_len, uint8_t* dest, uint64_t dest_cap,
                       uint64_t* produced, bool* out_full = nullptr);

} // namespace folvane
