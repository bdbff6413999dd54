// Fuzz target for the structure-stream filters: on any bytes each decoder stays
// within its capacity and agrees with itself at a larger one; data made by the
// test encoders decodes back to exactly what was encoded.
#include "filter_encoders.hpp"
#include "filters/filters.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using folvane::filter_result;
using bytes = std::vector<uint8_t>;

filter_result decode(unsigned which, const bytes& in, bytes& out, size_t cap) {
    switch (which) {
    case 0:
        return folvane::ascii_hex_decode(in.data(), in.size(), out, cap);
    case 1:
        return folvane::ascii85_decode(in.data(), in.size(), out, cap);
    case 2:
        return folvane::run_length_decode(in.data(), in.size(), out, cap);
    case 3:
        return folvane::lzw_decode(in.data(), in.size(), true, out, cap);
    default:
        return folvane::lzw_decode(in.data(), in.size(), false, out, cap);
    }
}

bytes encode(unsigned which, const bytes& in, unsigned flags) {
    const bool marker = flags & 1;
    switch (which) {
    case 0:
        return filter_encoders::ascii_hex(in, marker, flags & 2, flags & 4 ? 7 : 0);
    case 1:
        return filter_encoders::ascii85(in, marker, flags & 2, flags & 4 ? 3 : 0);
    case 2:
        return filter_encoders::run_length(in, marker);
    default: {
        filter_encoders::lzw_options o;
        o.early_change = which == 3;
        o.end_marker = marker;
        o.leading_clear = flags & 2;
        static const unsigned clear_at[] = {4096, 1u << 30, 511, 512, 1024, 300};
        o.clear_at = clear_at[(flags >> 2) % 6];
        return filter_encoders::lzw(in, o);
    }
    }
}

// The first bytes of out, there before decoding, stay as they were.
constexpr uint8_t before[] = {'p', 'r', 'e'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned which = data[0] % 5;
    static const size_t caps[] = {0, 1, 3, 4, 5, 17, 64, 255, 1024, 65536};
    const size_t cap = sizeof before + caps[(data[0] / 5) % 10];
    const unsigned flags = data[1];
    const bytes rest(data + 2, data + size);

    // Any bytes: never past the cap, the bytes before left alone.
    bytes small(before, before + sizeof before);
    const filter_result r = decode(which, rest, small, cap);
    if (small.size() > cap || !std::equal(before, before + sizeof before, small.begin()))
        std::abort();

    // At a larger capacity only output_full changes, and the output goes on
    // from what fitted (which can be the capacity itself: an LZW code gives up
    // to 3839 bytes, so even the large one can be filled).
    bytes big(before, before + sizeof before);
    const filter_result rb = decode(which, rest, big, size_t{1} << 26);
    if (r == filter_result::output_full) {
        if (big.size() <= cap || !std::equal(small.begin(), small.end(), big.begin())) std::abort();
    } else if (r != rb || small != big) {
        std::abort();
    }

    // Encoded data decodes back to the bytes encoded, exactly at its size and
    // output_full one byte short.
    const bytes encoded = encode(which, rest, flags);
    const bool short_by_one = (flags & 0x80) && !rest.empty();
    bytes back;
    const filter_result rr = decode(which, encoded, back, rest.size() - (short_by_one ? 1 : 0));
    if (short_by_one) {
        if (rr != filter_result::output_full || back.size() != rest.size() - 1 ||
            !std::equal(back.begin(), back.end(), rest.begin()))
            std::abort();
    } else if (rr != filter_result::ok || back != rest) {
        std::abort();
    }
    return 0;
}
