// The /RunLengthDecode filter: literal runs and repeated bytes, each behind a
// length byte, until the length byte 128 or the end of the input.
#include "filters/filters.hpp"
#include "filters/output.hpp"

namespace folvane {

filter_result run_length_decode(const uint8_t* in, size_t n, std::vector<uint8_t>& out,
                                size_t cap) {
    filters_detail::capped_output sink(out, cap, n);
    size_t i = 0;
    while (i < n) {
        const uint8_t length = in[i++];
        if (length == 128) break;
        if (length < 128) {
            // A literal run cut short by the end of the input gives the bytes present.
            const size_t count = std::min<size_t>(length + 1u, n - i);
            if (!sink.put(in + i, count)) return filter_result::output_full;
            i += count;
        } else {
            // A repeat whose byte is missing at the end of the input gives nothing.
            if (i == n) break;
            if (!sink.fill(in[i++], 257u - length)) return filter_result::output_full;
        }
    }
    return filter_result::ok;
}

} // namespace folvane
